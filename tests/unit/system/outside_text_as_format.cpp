// Not part of any program: the reporting tests compile it once per case and
// expect the compiler to refuse every case but the first. Text from outside
// the firmware (a web form, a packet, a module's reply) must never be a
// format: it could print the stack or write through %n.
#include "system/sys_command.h"
#include "system/sys_debug.h"

void Report(const char* fromOutside, const _CMDIO_DEV_NODE* device) {
#if OUTSIDE_TEXT_CASE == 0
  // The sound form, which must compile.
  _SYS_CONSOLE_PRINT("%s", fromOutside);
  _SYS_ERROR_PRINT(SYS_ERROR_WARN, "%s", fromOutside);
  device->pCmdApi->print(device->cmdIoParam, "%s", fromOutside);
#elif OUTSIDE_TEXT_CASE == 1
  _SYS_CONSOLE_PRINT(fromOutside);
#elif OUTSIDE_TEXT_CASE == 2
  _SYS_ERROR_PRINT(SYS_ERROR_WARN, fromOutside);
#elif OUTSIDE_TEXT_CASE == 3
  device->pCmdApi->print(device->cmdIoParam, fromOutside);
#elif OUTSIDE_TEXT_CASE == 4
  // With arguments, so that only the literal check can catch it.
  _SYS_CONSOLE_PRINT(fromOutside, 1);
#endif
  (void)fromOutside;
  (void)device;
}
