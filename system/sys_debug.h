// Reporting and output channels: the debug channel (assertions, errors,
// levelled error prints, the general exception report), the console channel
// (status text and the command processor's character I/O) and the LCD
// channel (text on the two-line display).
//
// Debug and console are bound to a character device by module identifier;
// on this board both end up on UART 2, so their output interleaves on one
// serial line in the order it is issued. All output is synchronous: a call
// returns once its last character is in the transmitter (or the display).
//
// Every formatted report is built in a 200-byte buffer on the caller's stack
// and cut at 199 characters. Text that comes from outside the firmware (the
// network, a web form, a module's reply) is never a format: pass it as a
// "%s" argument or through _SYS_CONSOLE_MESSAGE. The format checking on the
// declarations below makes the compiler hold callers to that.
//
// Two libraries implement this header: system_reporting (sys_debug.cpp:
// the reports on the debug and console channels, through the bound row
// only) and system_channels (sys_channels.cpp: the device table behind the
// binding calls, and the LCD channel). Every layer reports, the drivers
// included, so the reports sit below the drivers and know none of them.
#pragma once

#include <cstdint>

// Identifiers by which a channel chooses its device. Only the two UARTs have
// character devices.
enum SYS_MODULE_ID : std::uint8_t {
  SYS_MODULE_ETH_1 = 0,
  SYS_MODULE_UART_1 = 1,
  SYS_MODULE_UART_2 = 2,
  SYS_MODULE_CHAR_LCD = 3,
  SYS_MODULE_DBAPPIO = 4,
  SYS_MODULE_TELNETS = 5,
};

// Levels of _SYS_ERROR_PRINT; SYS_ERROR_DEBUG and above are not printed.
enum SYS_ERROR_LEVEL : std::int32_t {
  SYS_ERROR_NONE = 0,
  SYS_ERROR_FATAL = 1,
  SYS_ERROR_ERROR = 2,
  SYS_ERROR_WARN = 3,
  SYS_ERROR_INFO = 4,
  SYS_ERROR_DEBUG = 5,
};

// The device's state as its operations see it; opaque to the channels.
using _SYS_CDEV_HANDLE = const void*;

// Operations of a character device. Every call after `open` takes the
// handle `open` returned.
struct _SYS_CDEV_OBJ {
  // Sets the port up at the given baud rate (not 0). False: no such port.
  bool (*init)(int port_no, unsigned baud);
  // The port's handle, or null when there is no such port. Does not set the
  // port up: `init` does.
  _SYS_CDEV_HANDLE (*open)(int port_no);
  // Writes every character before the NUL, blocking until each one is taken.
  void (*print)(_SYS_CDEV_HANDLE h, const char* str);
  // Writes one character, blocking until it is taken.
  void (*putc)(_SYS_CDEV_HANDLE h, char c);
  // True when a received character is waiting.
  bool (*isRdy)(_SYS_CDEV_HANDLE h);
  // The next received character; blocks until one arrives.
  char (*getc)(_SYS_CDEV_HANDLE h);
  // Reads into buf until a line feed (stored too) or until `len` characters
  // are stored; no NUL is added. Answers the count stored, the line feed not
  // counted; a length of 0 (or less) reads nothing and answers 0.
  int (*gets)(_SYS_CDEV_HANDLE h, char* buf, int len);
};

// One row of the device table.
struct _SYS_CDEV_ENTRY {
  SYS_MODULE_ID modId;
  int port_no;
  const _SYS_CDEV_OBJ* pObj;
  _SYS_CDEV_HANDLE obHandle;  // null until the row is opened
};

// The rows the debug and console channels are bound to; null while unbound.
// Bindings are never undone on the board; the unit tests clear them to
// start a case from reset.
extern _SYS_CDEV_ENTRY* debug_handle;
extern _SYS_CDEV_ENTRY* console_handle;

// ---- Channel binding (system start-up) -------------------------------------
// True when the identifier has a device row and the device was set up and
// opened (at 115200 baud); false leaves the channel unbound.
[[nodiscard]] bool _SYS_DEBUG_INIT(SYS_MODULE_ID id);
[[nodiscard]] bool _SYS_CONSOLE_INIT(SYS_MODULE_ID id);
// Starts the character LCD; the identifier is ignored. Always true.
bool _SYS_OUT_INIT(SYS_MODULE_ID id);
// Open the device of the identifier's row and answer the row, or null when
// the identifier has no row or the device's `open` fails.
[[nodiscard]] _SYS_CDEV_ENTRY* _SYS_DEBUG_OPEN(SYS_MODULE_ID id);
[[nodiscard]] _SYS_CDEV_ENTRY* _SYS_CONSOLE_OPEN(SYS_MODULE_ID id);

// ---- Reports on the debug channel ------------------------------------------
// "\nSYS_ASSERT occurred in file %s on line %d. " then the message as it is,
// then the firmware halts for good (interrupts keep being served; the
// watchdog is not cleared, so an enabled watchdog resets the board).
[[noreturn]] void _SYS_ASSERT(int line, const char* file, const char* message);
// "\nSYS_ERROR occurred in file %s on line %d. " then the message; returns.
void _SYS_ERROR(int line, const char* file, const char* message);
// For levels below SYS_ERROR_DEBUG: "\nSYS_ERROR_PRINT issued: " and the
// formatted text. Nothing for SYS_ERROR_DEBUG or any higher (or negative)
// level.
void _SYS_ERROR_PRINT(SYS_ERROR_LEVEL level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The caller's own file and line.
#define SYS_ASSERT(cond, message)                                   \
  do {                                                              \
    if (!(cond)) _SYS_ASSERT(__LINE__, __FILE__, (message));        \
  } while (0)
#define SYS_ERROR(message) _SYS_ERROR(__LINE__, __FILE__, (message))

// ---- Console channel --------------------------------------------------------
void _SYS_CONSOLE_MESSAGE(const char* str);
void _SYS_CONSOLE_PRINT(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _SYS_CONSOLE_PUTC(char c);
// False while the console is unbound.
[[nodiscard]] bool _SYS_CONSOLE_DATA_RDY();
// Waits for a character; answers 0 at once while the console is unbound.
[[nodiscard]] char _SYS_CONSOLE_GETC();

// ---- LCD channel ---------------------------------------------------------------
// Each call shows at most 16 characters. Writing the top line redraws the
// bottom line from the display buffer's second half, which holds blanks, so
// a caller that fills both lines writes the top line first.
//
// Clears the display, then shows the text on the top line.
void _SYS_OUT_MESSAGE(const char* str);
// line 0 is the top line, 1 the bottom line.
void _SYS_OUT_MESSAGE_LINE(const char* str, int line);
// Puts the text into the first 16 cells of the display buffer (the rest of
// them NUL) and redraws the display from `offset` (0 to 31).
void _SYS_OUT_MESSAGE_OFFSET(const char* str, int offset);

// The general exception report; called from the platform's exception entry
// (declared in platform/vrx.h). It never returns to the faulting code.
extern "C" void _general_exception_handler(void);
