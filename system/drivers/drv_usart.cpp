#include "system/drivers/drv_usart.h"

#include "platform/regs/uart.h"
#include "system/sys_clk.h"

namespace {

constexpr USART_MODULE_CTRL usart_module_ctrl[2] = {
    {U1MODE, U1STA, U1TXREG, U1RXREG, U1BRG},
    {U2MODE, U2STA, U2TXREG, U2RXREG, U2BRG},
};
constexpr int kPorts = 2;

const USART_MODULE_CTRL* Regs(_SYS_CDEV_HANDLE h) {
  return static_cast<const USART_MODULE_CTRL*>(h);
}

// One look at the receiver. While an overrun is flagged the receiver takes
// nothing more, so once the characters it still holds have been read the
// flag is cleared and the console hears again; the characters that arrived
// during the overrun are lost either way.
bool RxReady(const USART_MODULE_CTRL* u) {
  std::uint32_t sta = u->UxSTA;
  if ((sta & USTA_URXDA) != 0) return true;
  if ((sta & USTA_OERR) != 0) VRX_CLR(u->UxSTA) = USTA_OERR;
  return false;
}

}  // namespace

const _SYS_CDEV_OBJ _usart_cdev_obj = {
    USART_INIT, USART_OPEN, USART_PRINT, USART_PUTC, USART_DATA_RDY, USART_GETC, USART_GETS,
};

bool USART_INIT(int port_no, unsigned baud) {
  if (port_no < 0 || port_no >= kPorts || baud == 0) return false;
  const USART_MODULE_CTRL& u = usart_module_ctrl[port_no];
  // High-speed mode: the baud clock is the peripheral clock / 4.
  u.UxBRG = (SYS_CLK_PeripheralClockGet() / baud) / 4u - 1u;
  u.UxMODE = 0;  // 8 data bits, no parity
  VRX_SET(u.UxMODE) = UMODE_BRGH;
  u.UxSTA = 0;
  VRX_SET(u.UxMODE) = UMODE_ON;
  VRX_CLR(u.UxMODE) = UMODE_STSEL;  // one stop bit
  VRX_SET(u.UxSTA) = USTA_UTXEN;
  VRX_SET(u.UxSTA) = USTA_URXEN;
  VRX_CLR(u.UxSTA) = USTA_OERR;
  return true;
}

_SYS_CDEV_HANDLE USART_OPEN(int port_no) {
  if (port_no < 0 || port_no >= kPorts) return nullptr;
  return &usart_module_ctrl[port_no];
}

void USART_PUTC(_SYS_CDEV_HANDLE h, char c) {
  const USART_MODULE_CTRL* u = Regs(h);
  while ((u->UxSTA & USTA_UTXBF) != 0) {
  }
  u->UxTXREG = static_cast<unsigned char>(c);
}

void USART_PRINT(_SYS_CDEV_HANDLE h, const char* str) {
  if (str == nullptr) return;
  while (*str != '\0') USART_PUTC(h, *str++);
}

bool USART_DATA_RDY(_SYS_CDEV_HANDLE h) { return RxReady(Regs(h)); }

char USART_GETC(_SYS_CDEV_HANDLE h) {
  const USART_MODULE_CTRL* u = Regs(h);
  while (!RxReady(u)) {
  }
  return static_cast<char>(u->UxRXREG & 0xFFu);
}

int USART_GETS(_SYS_CDEV_HANDLE h, char* buf, int len) {
  int n = 0;
  while (n < len) {
    char c = USART_GETC(h);
    buf[n++] = c;
    if (c == '\n') return n - 1;
  }
  return n;
}
