/*
 * Translates library identifiers into hardware numbers by searching two constant tables, then
 * changes the matching register bits through the set and clear registers. An identifier with no
 * table entry makes the setters do nothing and the queries answer false.
 */
#include "platform/plib_int.h"

namespace {

// SPI and UART sources map to their receive requests, so enabling INT_U1 enables IRQ_U1RX alone.
struct SourceMap {
  INT_SOURCE source;
  std::uint8_t irq;
};

// Only the sources this board wires are mapped; the rest are kVrxIrqCount.
constexpr SourceMap kSources[] = {
    {INT_CT, IRQ_CT},     {INT_CS0, IRQ_CS0},   {INT_CS1, IRQ_CS1},   {INT_INT0, IRQ_INT0},
    {INT_INT1, IRQ_INT1}, {INT_INT2, IRQ_INT2}, {INT_INT3, IRQ_INT3}, {INT_INT4, IRQ_INT4},
    {INT_T1, IRQ_T1},     {INT_SPI1, IRQ_SPI1RX}, {INT_U1, IRQ_U1RX}, {INT_SPI2, IRQ_SPI2RX},
    {INT_U2, IRQ_U2RX},   {INT_CN, IRQ_CN},     {INT_AD1, IRQ_AD1},
};

struct VectorMap {
  INT_VECTOR vector;
  VRX_VECTOR hw;
};

constexpr VectorMap kVectors[] = {
    {INT_CORE_TIMER_VECTOR, VEC_CT},  {INT_CORE_SOFTWARE_0_VECTOR, VEC_CS0},
    {INT_CORE_SOFTWARE_1_VECTOR, VEC_CS1}, {INT_EXTERNAL_0_VECTOR, VEC_INT0},
    {INT_EXTERNAL_1_VECTOR, VEC_INT1}, {INT_EXTERNAL_2_VECTOR, VEC_INT2},
    {INT_EXTERNAL_3_VECTOR, VEC_INT3}, {INT_EXTERNAL_4_VECTOR, VEC_INT4},
    {INT_TIMER_1_VECTOR, VEC_T1},     {INT_SPI_1_VECTOR, VEC_SPI1},
    {INT_UART_1_VECTOR, VEC_U1},      {INT_SPI_2_VECTOR, VEC_SPI2},
    {INT_UART_2_VECTOR, VEC_U2},      {INT_CHANGE_NOTICE_VECTOR, VEC_CN},
    {INT_ADC_VECTOR, VEC_AD1},
};

// Each priority register holds four vectors, one byte apiece, with the subpriority in bits 0 to 1
// and the priority in bits 2 to 4. For hardware vector 7 the priority sits in register 1 at bit
// 26, mask 0x1C000000.
void VectorFieldSet(INT_VECTOR vector, unsigned shift, unsigned width, unsigned value) {
  VRX_VECTOR hw = PLIB_INT_VectorNumber(vector);
  if (hw == VEC_NONE) return;
  unsigned pos = (hw % 4u) * 8u + shift;
  std::uint32_t mask = ((1u << width) - 1u) << pos;
  // The set register can only raise bits, so the old value is cleared first; the field is briefly
  // 0 between the two writes. The mask keeps an oversized value out of neighbouring fields:
  // priority 9 is stored as 1.
  VRX_CLR(VRX_IPC(hw / 4u)) = mask;
  VRX_SET(VRX_IPC(hw / 4u)) = (static_cast<std::uint32_t>(value) << pos) & mask;
}

}  // namespace

unsigned PLIB_INT_SourceIrq(INT_SOURCE source) {
  for (const SourceMap& m : kSources)
    if (m.source == source) return m.irq;
  return kVrxIrqCount;
}

VRX_VECTOR PLIB_INT_VectorNumber(INT_VECTOR vector) {
  for (const VectorMap& m : kVectors)
    if (m.vector == vector) return m.hw;
  return VEC_NONE;
}

void PLIB_INT_SourceEnable(INT_SOURCE source) {
  unsigned irq = PLIB_INT_SourceIrq(source);
  // Each register covers 32 requests, so request 35 is bit 3 of register 1. The range check keeps
  // an unmapped source from selecting a register.
  if (irq < kVrxIrqCount) VRX_SET(VRX_IEC(irq / 32u)) = VRX_BIT(irq % 32u);
}

void PLIB_INT_SourceDisable(INT_SOURCE source) {
  unsigned irq = PLIB_INT_SourceIrq(source);
  if (irq < kVrxIrqCount) VRX_CLR(VRX_IEC(irq / 32u)) = VRX_BIT(irq % 32u);
}

bool PLIB_INT_SourceIsEnabled(INT_SOURCE source) {
  unsigned irq = PLIB_INT_SourceIrq(source);
  return irq < kVrxIrqCount && (VRX_IEC(irq / 32u) & VRX_BIT(irq % 32u)) != 0;
}

void PLIB_INT_SourceFlagSet(INT_SOURCE source) {
  unsigned irq = PLIB_INT_SourceIrq(source);
  if (irq < kVrxIrqCount) VRX_SET(VRX_IFS(irq / 32u)) = VRX_BIT(irq % 32u);
}

void PLIB_INT_SourceFlagClear(INT_SOURCE source) {
  unsigned irq = PLIB_INT_SourceIrq(source);
  // Writing the single bit to the clear register avoids a read-modify-write that could lose a flag
  // raised meanwhile.
  if (irq < kVrxIrqCount) VRX_CLR(VRX_IFS(irq / 32u)) = VRX_BIT(irq % 32u);
}

bool PLIB_INT_SourceFlagGet(INT_SOURCE source) {
  unsigned irq = PLIB_INT_SourceIrq(source);
  return irq < kVrxIrqCount && (VRX_IFS(irq / 32u) & VRX_BIT(irq % 32u)) != 0;
}

void PLIB_INT_VectorPrioritySet(INT_VECTOR vector, unsigned priority) {
  VectorFieldSet(vector, 2, 3, priority);
}

void PLIB_INT_VectorSubPrioritySet(INT_VECTOR vector, unsigned subPriority) {
  VectorFieldSet(vector, 0, 2, subPriority);
}

void PLIB_INT_MultiVectorSelect() { INTCONSET = INTCON_MVEC; }
