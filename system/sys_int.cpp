#include "system/sys_int.h"

#include "platform/plib_int.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"

namespace {

// Chip source and vector of each abstract source. The Ethernet source has
// no interrupt on this chip: its entries name nothing, so that no operation
// can act on whatever identifier 0 (the core timer) would mean.
constexpr INT_SOURCE _sys_isrc_tbl[PLIB_INT_SOURCES] = {
    INT_INT1, INT_INT3, INT_CN, INT_SOURCE_NONE,
};
constexpr INT_VECTOR _sys_ivec_tbl[PLIB_INT_SOURCES] = {
    INT_EXTERNAL_1_VECTOR, INT_EXTERNAL_3_VECTOR, INT_CHANGE_NOTICE_VECTOR, INT_VECTOR_NONE,
};

struct isrDcpt {
  iHandler h;
  void* p;
};

// Changed by the main loop only while the source is masked.
isrDcpt _sys_isrDcpt_tbl[PLIB_INT_SOURCES] = {};

// The table index of a source that exists on this chip; anything else is a
// caller's fault from which there is no sensible way on.
unsigned Checked(SYS_INT_SOURCE src) {
  const unsigned i = static_cast<unsigned>(src);
  if (i >= PLIB_INT_SOURCES || _sys_isrc_tbl[i] == INT_SOURCE_NONE) _SYS_ASSERT(__LINE__, __FILE__, "");
  return i;
}

void Dispatch(unsigned i) {
  const isrDcpt d = _sys_isrDcpt_tbl[i];
  if (d.h == nullptr) _SYS_ASSERT(__LINE__, __FILE__, "");
  d.h(d.p);
}

void _Sys_Ext1_Isr() { Dispatch(PLIB_INT_SOURCE_EXTERNAL_1); }
void _Sys_Ext3_Isr() { Dispatch(PLIB_INT_SOURCE_EXTERNAL_3); }
void _Sys_CN_Isr() { Dispatch(PLIB_INT_SOURCE_CHANGE_NOTICE); }

}  // namespace

bool SYS_INT_SourceDisable(SYS_INT_SOURCE src) {
  const INT_SOURCE s = _sys_isrc_tbl[Checked(src)];
  const bool was = PLIB_INT_SourceIsEnabled(s);
  PLIB_INT_SourceDisable(s);
  return was;
}

void SYS_INT_SourceEnable(SYS_INT_SOURCE src) { PLIB_INT_SourceEnable(_sys_isrc_tbl[Checked(src)]); }

bool SYS_INT_SourceRestore(SYS_INT_SOURCE src, bool enabled) {
  const INT_SOURCE s = _sys_isrc_tbl[Checked(src)];
  if (enabled) PLIB_INT_SourceEnable(s);
  return enabled;
}

void SYS_INT_SourceStatusClear(SYS_INT_SOURCE src) {
  PLIB_INT_SourceFlagClear(_sys_isrc_tbl[Checked(src)]);
}

void SYS_INT_PrioritySet(SYS_INT_SOURCE src, SYS_INT_PRIORITY priority) {
  PLIB_INT_VectorPrioritySet(_sys_ivec_tbl[Checked(src)], priority);
}

void SYS_INT_SubprioritySet(SYS_INT_SOURCE src, SYS_INT_SUBPRIORITY subPriority) {
  PLIB_INT_VectorSubPrioritySet(_sys_ivec_tbl[Checked(src)], subPriority);
}

void SYS_INT_DynamicRegister(SYS_INT_SOURCE src, iHandler handler, void* param) {
  const unsigned i = Checked(src);
  const bool was = SYS_INT_SourceDisable(src);
  _sys_isrDcpt_tbl[i].h = handler;
  _sys_isrDcpt_tbl[i].p = param;
  // Without a handler the source stays masked: unmasking it would let the
  // next interrupt reach nothing.
  if (handler != nullptr) SYS_INT_SourceRestore(src, was);
}

// Each vector is a single jump to its routine.
extern "C" void __vector_dispatch_0(void) { _SystemTickIntHandler(); }
extern "C" void __vector_dispatch_7(void) { _Sys_Ext1_Isr(); }
extern "C" void __vector_dispatch_15(void) { _Sys_Ext3_Isr(); }
extern "C" void __vector_dispatch_26(void) { _Sys_CN_Isr(); }
