// The reports on the debug and console channels. They reach a channel's
// device only through the row it is bound to (a table of function
// addresses), so this file knows no driver: the binding and the device
// table are in sys_channels.cpp. That keeps the reporting calls, which every
// layer above the platform uses, below the drivers that themselves report.
#include "system/sys_debug.h"

#include <cstdarg>
#include <cstdio>

#include "platform/vrx.h"

namespace {

// Every formatted report is built here, on the caller's stack.
constexpr std::size_t kReportSize = 200;

// Names of the processor's exception codes 0 to 15.
constexpr const char* _sys_excep_tbl[16] = {
    "Int", "Reserved", "Reserved", "Reserved", "AdEL", "AdES", "IBE", "DBE",
    "Sys", "Bp",       "RI",       "CpU",      "Ov",   "Tr",   "Reserved", "Reserved",
};

void Print(const _SYS_CDEV_ENTRY* channel, const char* str) {
  if (channel == nullptr || str == nullptr) return;
  channel->pObj->print(channel->obHandle, str);
}

void VPrint(const _SYS_CDEV_ENTRY* channel, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));
void VPrint(const _SYS_CDEV_ENTRY* channel, const char* format, va_list ap) {
  if (channel == nullptr || format == nullptr) return;
  char buf[kReportSize];
  // vsnprintf cuts the text at kReportSize - 1 characters.
  if (std::vsnprintf(buf, sizeof buf, format, ap) < 0) return;
  Print(channel, buf);
}

void Printf(const _SYS_CDEV_ENTRY* channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void Printf(const _SYS_CDEV_ENTRY* channel, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VPrint(channel, format, ap);
  va_end(ap);
}

}  // namespace

_SYS_CDEV_ENTRY* debug_handle = nullptr;
_SYS_CDEV_ENTRY* console_handle = nullptr;

// ---- Debug channel ------------------------------------------------------------

void _SYS_ASSERT(int line, const char* file, const char* message) {
  Printf(debug_handle, "\nSYS_ASSERT occurred in file %s on line %d. ", file ? file : "", line);
  Print(debug_handle, message);
  // The watchdog is deliberately not cleared here: if it runs, it resets the
  // board out of a fatal stop.
  PLAT_Halt();
}

void _SYS_ERROR(int line, const char* file, const char* message) {
  Printf(debug_handle, "\nSYS_ERROR occurred in file %s on line %d. ", file ? file : "", line);
  Print(debug_handle, message);
}

void _SYS_ERROR_PRINT(SYS_ERROR_LEVEL level, const char* format, ...) {
  // A negative level taken as unsigned is far above SYS_ERROR_DEBUG.
  if (static_cast<std::uint32_t>(level) >= static_cast<std::uint32_t>(SYS_ERROR_DEBUG)) return;
  Print(debug_handle, "\nSYS_ERROR_PRINT issued: ");
  va_list ap;
  va_start(ap, format);
  VPrint(debug_handle, format, ap);
  va_end(ap);
}

extern "C" void _general_exception_handler(void) {
  Print(debug_handle, "\n\rSystem Exception Handler entered.\n\r");
  const unsigned code = (PLAT_ExceptionCause() >> 2) & 0x1Fu;
  const std::uint32_t address = PLAT_ExceptionAddress();
  const char* name = code < 16 ? _sys_excep_tbl[code] : "Unidentified";
  Printf(debug_handle, "\n\rA %s type exception occurred at address: 0x%08x\n\r", name,
         static_cast<unsigned>(address));
  Print(debug_handle, "\n\rSystem will halt!\n\r");
  PLAT_DebugBreak();
  // Returning would resume at the faulting instruction and raise the same
  // exception again for ever; stop here as an assertion does.
  PLAT_Halt();
}

// ---- Console channel -------------------------------------------------------------

void _SYS_CONSOLE_MESSAGE(const char* str) { Print(console_handle, str); }

void _SYS_CONSOLE_PRINT(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VPrint(console_handle, format, ap);
  va_end(ap);
}

void _SYS_CONSOLE_PUTC(char c) {
  if (console_handle == nullptr) return;
  console_handle->pObj->putc(console_handle->obHandle, c);
}

bool _SYS_CONSOLE_DATA_RDY() {
  if (console_handle == nullptr) return false;
  return console_handle->pObj->isRdy(console_handle->obHandle);
}

char _SYS_CONSOLE_GETC() {
  if (console_handle == nullptr) return '\0';
  return console_handle->pObj->getc(console_handle->obHandle);
}
