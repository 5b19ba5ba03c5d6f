// The channels' devices: the table that binds the debug and console
// channels to a character device by module identifier, and the LCD
// channel, which drives the character LCD directly. The reports themselves
// (sys_debug.cpp) go through whatever row a channel is bound to.
#include <cstring>

#include "system/drivers/drv_lcd.h"
#include "system/drivers/drv_usart.h"
#include "system/sys_debug.h"

namespace {

constexpr unsigned kChannelBaud = 115200;
constexpr unsigned kLcdLineCells = 16;

_SYS_CDEV_ENTRY cdev_entry_tbl[] = {
    {SYS_MODULE_UART_1, 0, &_usart_cdev_obj, nullptr},
    {SYS_MODULE_UART_2, 1, &_usart_cdev_obj, nullptr},
};

_SYS_CDEV_ENTRY* FindRow(SYS_MODULE_ID id) {
  for (_SYS_CDEV_ENTRY& row : cdev_entry_tbl)
    if (row.modId == id) return &row;
  return nullptr;
}

_SYS_CDEV_ENTRY* OpenRow(SYS_MODULE_ID id) {
  _SYS_CDEV_ENTRY* row = FindRow(id);
  if (row == nullptr) return nullptr;
  row->obHandle = row->pObj->open(row->port_no);
  return row->obHandle != nullptr ? row : nullptr;
}

// An identifier without a row or a failing init leaves the channel as it
// was; a failing open leaves it unbound.
bool BindChannel(_SYS_CDEV_ENTRY*& channel, SYS_MODULE_ID id) {
  _SYS_CDEV_ENTRY* row = FindRow(id);
  if (row == nullptr) return false;
  if (!row->pObj->init(row->port_no, kChannelBaud)) return false;
  channel = OpenRow(id);
  return channel != nullptr;
}

}  // namespace

// ---- Binding ----------------------------------------------------------------

bool _SYS_DEBUG_INIT(SYS_MODULE_ID id) { return BindChannel(debug_handle, id); }
bool _SYS_CONSOLE_INIT(SYS_MODULE_ID id) { return BindChannel(console_handle, id); }
_SYS_CDEV_ENTRY* _SYS_DEBUG_OPEN(SYS_MODULE_ID id) { return OpenRow(id); }
_SYS_CDEV_ENTRY* _SYS_CONSOLE_OPEN(SYS_MODULE_ID id) { return OpenRow(id); }

bool _SYS_OUT_INIT(SYS_MODULE_ID) {
  LCD_INIT();
  return true;
}

// ---- LCD channel -----------------------------------------------------------------

void _SYS_OUT_MESSAGE(const char* str) {
  LCD_ERASE();
  _SYS_OUT_MESSAGE_OFFSET(str, 0);
}

void _SYS_OUT_MESSAGE_LINE(const char* str, int line) {
  // In unsigned arithmetic, so that no line number, however wrong, makes
  // the product overflow.
  _SYS_OUT_MESSAGE_OFFSET(str, static_cast<int>(static_cast<unsigned>(line) * kLcdLineCells));
}

void _SYS_OUT_MESSAGE_OFFSET(const char* str, int offset) {
  // strncpy is exactly the rule for the first line's cells: at most 16
  // characters, the rest of the 16 filled with NULs.
  std::strncpy(LCDText, str != nullptr ? str : "", kLcdLineCells);
  LCD_UPDATE_OFFSET(offset);
}
