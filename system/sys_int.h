// Interrupt sources: drivers register a handler and its parameter on an
// abstract source at run time, and mask, unmask, clear and prioritise it by
// that number. The system services own the vectors behind them.
//
// An abstract source that is out of range or maps to nothing on this chip
// (PLIB_INT_SOURCE_ETH_1) is a firmware fault: every operation asserts on it
// rather than act on whatever its empty table entry would name.
#pragma once

#include <cstdint>

enum PLIB_INT_SOURCE : std::uint8_t {
  PLIB_INT_SOURCE_EXTERNAL_1 = 0,
  PLIB_INT_SOURCE_EXTERNAL_3 = 1,
  PLIB_INT_SOURCE_CHANGE_NOTICE = 2,
  PLIB_INT_SOURCE_ETH_1 = 3,
  PLIB_INT_SOURCES = 4,  // the count
};
using SYS_INT_SOURCE = PLIB_INT_SOURCE;

enum PLIB_INT_PRIORITY_LEVEL : std::uint8_t {
  PLIB_INT_PRIORITY_LEVEL0 = 0,  // disabled
  PLIB_INT_PRIORITY_LEVEL1 = 1,
  PLIB_INT_PRIORITY_LEVEL2 = 2,
  PLIB_INT_PRIORITY_LEVEL3 = 3,
  PLIB_INT_PRIORITY_LEVEL4 = 4,
  PLIB_INT_PRIORITY_LEVEL5 = 5,
  PLIB_INT_PRIORITY_LEVEL6 = 6,
  PLIB_INT_PRIORITY_LEVEL7 = 7,
};
using SYS_INT_PRIORITY = PLIB_INT_PRIORITY_LEVEL;

enum PLIB_INT_SUBPRIORITY_LEVEL : std::uint8_t {
  PLIB_INT_SUBPRIORITY_LEVEL0 = 0,
  PLIB_INT_SUBPRIORITY_LEVEL1 = 1,
  PLIB_INT_SUBPRIORITY_LEVEL2 = 2,
  PLIB_INT_SUBPRIORITY_LEVEL3 = 3,
};
using SYS_INT_SUBPRIORITY = PLIB_INT_SUBPRIORITY_LEVEL;

// A registered handler. It runs in interrupt context at its vector's
// priority and must clear the source's flag (SYS_INT_SourceStatusClear) or
// mask the source, or the interrupt is taken again at once.
using iHandler = void (*)(void* param);

// Masks the source; answers whether it was unmasked before.
[[nodiscard]] bool SYS_INT_SourceDisable(SYS_INT_SOURCE src);
void SYS_INT_SourceEnable(SYS_INT_SOURCE src);
// Unmasks the source when `enabled` is true, else leaves it as it is;
// answers `enabled`.
bool SYS_INT_SourceRestore(SYS_INT_SOURCE src, bool enabled);
void SYS_INT_SourceStatusClear(SYS_INT_SOURCE src);
void SYS_INT_PrioritySet(SYS_INT_SOURCE src, SYS_INT_PRIORITY priority);
void SYS_INT_SubprioritySet(SYS_INT_SOURCE src, SYS_INT_SUBPRIORITY subPriority);
// Installs the handler and its parameter with the source masked, then puts
// the mask back as it was. Removing the handler (null) leaves the source
// masked, so an interrupt cannot reach the missing handler.
void SYS_INT_DynamicRegister(SYS_INT_SOURCE src, iHandler handler, void* param);

// Vector entries: 0 core timer (the system tick), 7 external interrupt 1,
// 15 external interrupt 3, 26 change notice. An interrupt on a source with
// no handler asserts.
extern "C" void __vector_dispatch_0(void);
extern "C" void __vector_dispatch_7(void);
extern "C" void __vector_dispatch_15(void);
extern "C" void __vector_dispatch_26(void);
