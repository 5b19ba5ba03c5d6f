// Peripheral-library view of the interrupt controller: sources and vectors
// by library identifier, mapped onto interrupt request and vector numbers.
#pragma once
#include <cstdint>
#include "platform/regs/intc.h"

enum INT_SOURCE : std::uint8_t {
  INT_CT = 0,
  INT_CS0 = 1,
  INT_CS1 = 2,
  INT_INT0 = 3,
  INT_INT1 = 4,
  INT_INT2 = 5,
  INT_INT3 = 6,
  INT_INT4 = 7,
  INT_T1 = 8,
  INT_SPI1 = 20,
  INT_U1 = 21,
  INT_SPI2 = 22,
  INT_U2 = 23,
  INT_CN = 28,
  INT_AD1 = 29,
  INT_SOURCE_NONE = 0xFF,
};

enum INT_VECTOR : std::uint8_t {
  INT_CORE_TIMER_VECTOR = 0,
  INT_CORE_SOFTWARE_0_VECTOR = 1,
  INT_CORE_SOFTWARE_1_VECTOR = 2,
  INT_EXTERNAL_0_VECTOR = 3,
  INT_EXTERNAL_1_VECTOR = 4,
  INT_EXTERNAL_2_VECTOR = 5,
  INT_EXTERNAL_3_VECTOR = 6,
  INT_EXTERNAL_4_VECTOR = 7,
  INT_TIMER_1_VECTOR = 8,
  INT_SPI_1_VECTOR = 20,
  INT_UART_1_VECTOR = 21,
  INT_SPI_2_VECTOR = 22,
  INT_UART_2_VECTOR = 23,
  INT_CHANGE_NOTICE_VECTOR = 38,
  INT_ADC_VECTOR = 39,
  INT_VECTOR_NONE = 0xFF,
};

// Interrupt request number of a library source (kVrxIrqCount if none).
[[nodiscard]] unsigned PLIB_INT_SourceIrq(INT_SOURCE source);
// Hardware vector of a library vector (VEC_NONE if none).
[[nodiscard]] VRX_VECTOR PLIB_INT_VectorNumber(INT_VECTOR vector);

void PLIB_INT_SourceEnable(INT_SOURCE source);
void PLIB_INT_SourceDisable(INT_SOURCE source);
[[nodiscard]] bool PLIB_INT_SourceIsEnabled(INT_SOURCE source);
void PLIB_INT_SourceFlagSet(INT_SOURCE source);
void PLIB_INT_SourceFlagClear(INT_SOURCE source);
[[nodiscard]] bool PLIB_INT_SourceFlagGet(INT_SOURCE source);
void PLIB_INT_VectorPrioritySet(INT_VECTOR vector, unsigned priority);        // 0..7
void PLIB_INT_VectorSubPrioritySet(INT_VECTOR vector, unsigned subPriority);  // 0..3
void PLIB_INT_MultiVectorSelect();
