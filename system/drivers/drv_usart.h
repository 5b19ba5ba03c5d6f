// UART character device: polled, blocking character I/O on UART 1 (port 0)
// and UART 2 (port 1). No interrupt and no buffer of its own: every
// character waits for the hardware. The debug and console channels reach it
// through _usart_cdev_obj.
#pragma once

#include "platform/vrx.h"
#include "system/sys_debug.h"

// The register set of one UART; a port's handle points to its row.
struct USART_MODULE_CTRL {
  VrxReg UxMODE;
  VrxReg UxSTA;
  VrxReg UxTXREG;
  VrxReg UxRXREG;
  VrxReg UxBRG;
};

// The device's operations, in the order of _SYS_CDEV_OBJ.
extern const _SYS_CDEV_OBJ _usart_cdev_obj;

// Sets the port up for 8 data bits, no parity, one stop bit at `baud`, with
// the divisor taken from the peripheral clock. False, touching nothing, for
// a port other than 0 or 1 or a baud rate of 0.
[[nodiscard]] bool USART_INIT(int port_no, unsigned baud);
// The port's register set as handle; null for a port other than 0 or 1.
[[nodiscard]] _SYS_CDEV_HANDLE USART_OPEN(int port_no);
void USART_PRINT(_SYS_CDEV_HANDLE h, const char* str);
void USART_PUTC(_SYS_CDEV_HANDLE h, char c);
// True when a received character is waiting. A receive overrun stops the
// receiver until it is cleared; once the characters received before it have
// been read, this clears it so reception resumes.
[[nodiscard]] bool USART_DATA_RDY(_SYS_CDEV_HANDLE h);
// Waits for a received character (clearing an overrun as USART_DATA_RDY does).
[[nodiscard]] char USART_GETC(_SYS_CDEV_HANDLE h);
// Reads until a line feed (stored too) or until `len` characters are
// stored; no NUL is added. Answers the count stored without the line feed;
// a length of 0 or less reads nothing and answers 0.
[[nodiscard]] int USART_GETS(_SYS_CDEV_HANDLE h, char* buf, int len);
