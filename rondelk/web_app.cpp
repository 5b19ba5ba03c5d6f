// The web application's request callbacks: which pages need the login and
// whether a login is good, what a query does (LEDs, a cookie), and the
// three forms that accept a POST (the LCD text, the MD5 sum of an uploaded
// file, the network settings). The pages are files of the page image;
// the callbacks know them by name.
#include "rondelk/web_app.h"

#include <cstring>
#include <initializer_list>

#include "common/hashes.h"
#include "platform/regs/gpio.h"
#include "rondelk/app_config.h"
#include "rondelk/app_settings.h"
#include "system/sys_debug.h"
#include "system/sys_reboot.h"
#include "system/sys_tick.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/services/http.h"

bool lastFailure;

namespace {

// The requested file's name: NVPKGetFilename copies 20 bytes without a
// terminator, so the buffer has one more, which stays NUL.
constexpr std::uint16_t kFileNameLen = 20;
using FileName = char[kFileNameLen + 1];

constexpr char kLoginPrefix1[] = "protect";
constexpr char kLoginPrefix2[] = "snmp";
constexpr char kUploadName[] = "nvpkupload";

constexpr char kRedirectForms[] = "/forms.htm";
constexpr char kRedirectConfig[] = "/protect/config.htm";
constexpr char kRedirectReboot[] = "/protect/reboot.htm?";

// The POST sub-states of the upload form.
constexpr int kMd5Start = 0;
constexpr int kMd5SkipHeaders = 1;
constexpr int kMd5Hash = 2;
constexpr int kMd5Ready = 3;

// One running MD5 sum per connection: two uploads at once must not feed
// each other's digest. A slot belongs to the connection that last started
// an upload in it; a connection whose upload was cut off takes its own
// slot again with its next one.
struct Md5Slot {
  HTTP_CONN_HANDLE owner;
  HASH_SUM sum;
};
Md5Slot md5Slots[APP_HTTP_CONNECTIONS];

// The reboot the reboot page asked for.
struct PendingReboot {
  bool due;
  TCP_SOCKET socket;
  SYS_TICK since;
};
PendingReboot pendingReboot;

// Ends with the name of the connection's file, or empty when none is open.
void GetFileName(HTTP_CONN_HANDLE c, FileName& name) {
  std::memset(name, 0, sizeof name);
  const NVPK_HANDLE f = HTTPCurConnectionFileGet(c);
  if (f == NVPK_NO_HANDLE ||
      !NVPKGetFilename(f, reinterpret_cast<std::uint8_t*>(name), kFileNameLen)) {
    name[0] = '\0';
  }
  name[kFileNameLen] = '\0';
}

bool IsPage(const FileName& name, const char* page) {
  return std::strncmp(name, page, std::strlen(page)) == 0;
}

// Compares a login part as received with the configured one without
// leaving a trace of where they first differ in the time it takes: both
// are laid into zeroed buffers of the login's full size and every byte is
// compared (the lengths too, so a prefix is no match).
bool SameSecret(const std::uint8_t* given, const char* want) {
  std::uint8_t a[APP_SETTINGS_WEB_LOGIN_LEN + 1] = {};
  std::uint8_t b[APP_SETTINGS_WEB_LOGIN_LEN + 1] = {};
  const std::size_t na = strnlen(reinterpret_cast<const char*>(given), sizeof a);
  const std::size_t nb = strnlen(want, sizeof b);
  std::memcpy(a, given, na < sizeof a ? na : sizeof a);
  std::memcpy(b, want, nb < sizeof b ? nb : sizeof b);
  unsigned diff = static_cast<unsigned>(na ^ nb);
  for (std::size_t i = 0; i < sizeof a; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

// LED n of the board is bit n of port A's output latch. Each change is one
// write to the latch's set, clear or invert alias, so the other LEDs
// (the heartbeat among them) are never written back stale.
void SetLed(unsigned n, bool on) {
  if (on) {
    LATASET = 1u << n;
  } else {
    LATACLR = 1u << n;
  }
}
void ToggleLed(unsigned n) { LATAINV = 1u << n; }

const std::uint8_t* Arg(HTTP_CONN_HANDLE c, const char* name) {
  return HTTPGetArg(HTTPCurConnectionDataBufferGet(c), reinterpret_cast<const std::uint8_t*>(name));
}

void PutText(std::uint8_t* data, const char* text) {
  std::memcpy(data, text, std::strlen(text) + 1);
}

void Redirect(HTTP_CONN_HANDLE c, const char* target) {
  PutText(HTTPCurConnectionDataBufferGet(c), target);
  HTTPCurConnectionStatusSet(c, HTTP_REDIRECT);
}

// forms.htm: "lcd=" and the text, which goes to the display.
HTTP_IO_RESULT HTTPPostLCD(HTTP_CONN_HANDLE c) {
  std::uint8_t* data = HTTPCurConnectionDataBufferGet(c);
  switch (HTTPCurConnectionPostSmGet(c)) {
    case 0:
      if (HTTPReadPostName(c, data, HTTP_DATA_LEN_MIN) == HTTP_READ_INCOMPLETE)
        return HTTP_IO_NEED_DATA;
      HTTPCurConnectionPostSmSet(c, 1);
      [[fallthrough]];
    case 1: {
      const bool isLcd = std::strcmp(reinterpret_cast<const char*>(data), "lcd") == 0;
      const HTTP_READ_STATUS r = isLcd ? HTTPReadPostValue(c, data, HTTP_DATA_LEN_MIN)
                                       : HTTPReadPostValue(c, nullptr, HTTP_DATA_LEN_MIN);
      if (r == HTTP_READ_INCOMPLETE) return HTTP_IO_NEED_DATA;
      if (!isLcd) {
        // Another field: the next one is read on the next pass.
        HTTPCurConnectionPostSmSet(c, 0);
        return HTTP_IO_WAITING;
      }
      _SYS_OUT_MESSAGE(reinterpret_cast<const char*>(data));
      Redirect(c, kRedirectForms);
      return HTTP_IO_DONE;
    }
    default:
      return HTTP_IO_WAITING;
  }
}

// The connection's MD5 sum for the upload it starts now, or the one it
// started; none when every slot is another connection's.
HASH_SUM* Md5SumOf(HTTP_CONN_HANDLE c, bool starting) {
  if (!starting) return static_cast<HASH_SUM*>(HTTPCurConnectionUserDataGet(c));
  Md5Slot* slot = nullptr;
  for (Md5Slot& s : md5Slots) {
    if (s.owner == c) {
      slot = &s;
      break;
    }
    if (s.owner == nullptr && slot == nullptr) slot = &s;
  }
  if (slot == nullptr) return nullptr;
  slot->owner = c;
  HTTPCurConnectionUserDataSet(c, &slot->sum);
  return &slot->sum;
}

void ReleaseMd5Sum(HTTP_CONN_HANDLE c) {
  for (Md5Slot& s : md5Slots) {
    if (s.owner == c) s.owner = nullptr;
  }
  HTTPCurConnectionUserDataSet(c, nullptr);
}

// Takes `n` bytes off the body's length; false when the body announced
// fewer than that (the request cannot be the form's).
bool TakeFromBody(HTTP_CONN_HANDLE c, std::uint32_t n) {
  const bool enough = HTTPCurConnectionByteCountGet(c) >= n;
  HTTPCurConnectionByteCountDec(c, n);
  return enough;
}

// A body too short for its own multipart framing: nothing more can make
// it right, and asking for more data with nothing left to come is answered
// 500 at once.
HTTP_IO_RESULT ShortBody(HTTP_CONN_HANDLE c) {
  HTTPCurConnectionByteCountSet(c, 0);
  ReleaseMd5Sum(c);
  return HTTP_IO_NEED_DATA;
}

// upload.htm: the MD5 sum of the one file of a multipart/form-data body,
// read straight from the socket.
HTTP_IO_RESULT HTTPPostMD5(HTTP_CONN_HANDLE c) {
  const TCP_SOCKET s = HTTPCurConnectionSocketGet(c);
  std::uint8_t* data = HTTPCurConnectionDataBufferGet(c);
  static constexpr std::uint8_t kLineEnd[] = {'\r', '\n'};
  static constexpr std::uint8_t kBlankLine[] = {'\r', '\n', '\r', '\n'};
  switch (HTTPCurConnectionPostSmGet(c)) {
    case kMd5Start: {
      const std::uint16_t n = TCPFindArray(s, kLineEnd, sizeof kLineEnd, 0, 0, false);
      if (n == TCP_FIND_NONE) return HTTP_IO_NEED_DATA;
      HASH_SUM* sum = Md5SumOf(c, true);
      if (sum == nullptr) {
        HTTPCurConnectionStatusSet(c, HTTP_INTERNAL_SERVER_ERROR);
        return HTTP_IO_DONE;
      }
      MD5Initialize(sum);
      // The closing delimiter (CR LF, the delimiter line of n bytes, "--",
      // CR LF) is not part of the file; nor is the opening line.
      if (!TakeFromBody(c, n + 6u)) return ShortBody(c);
      if (!TakeFromBody(c, TCPGetArray(s, nullptr, static_cast<std::uint16_t>(n + 2u))))
        return ShortBody(c);
      HTTPCurConnectionPostSmSet(c, kMd5SkipHeaders);
      [[fallthrough]];
    }
    case kMd5SkipHeaders: {
      const std::uint16_t n = TCPFindArray(s, kBlankLine, sizeof kBlankLine, 0, 0, false);
      if (n == TCP_FIND_NONE) {
        // Keep the last four bytes: a blank line split between two
        // segments is still found.
        const std::uint16_t unread = TCPIsGetReady(s);
        if (unread > sizeof kBlankLine &&
            !TakeFromBody(c, TCPGetArray(s, nullptr,
                                         static_cast<std::uint16_t>(unread - sizeof kBlankLine)))) {
          return ShortBody(c);
        }
        return HTTP_IO_NEED_DATA;
      }
      if (!TakeFromBody(
              c, TCPGetArray(s, nullptr, static_cast<std::uint16_t>(n + sizeof kBlankLine)))) {
        return ShortBody(c);
      }
      HTTPCurConnectionPostSmSet(c, kMd5Hash);
      [[fallthrough]];
    }
    case kMd5Hash: {
      HASH_SUM* sum = Md5SumOf(c, false);
      if (sum == nullptr) return ShortBody(c);
      const std::uint32_t unread = TCPIsGetReady(s);
      std::uint32_t n = HTTPCurConnectionByteCountGet(c);
      if (unread < n) n = unread;
      constexpr std::uint16_t kPiece = 64;
      while (n != 0) {
        const std::uint16_t got =
            TCPGetArray(s, data, static_cast<std::uint16_t>(n < kPiece ? n : kPiece));
        if (got == 0) break;
        HTTPCurConnectionByteCountDec(c, got);
        n -= got;
        MD5AddData(sum, data, got);
      }
      if (HTTPCurConnectionByteCountGet(c) != 0) return HTTP_IO_NEED_DATA;
      MD5Calculate(sum, data);
      // The rest of the buffer held file bytes; the page's variables read
      // the buffer as text.
      std::memset(data + MD5_DIGEST_SIZE, 0, HTTP_DATA_LEN_MIN - MD5_DIGEST_SIZE);
      ReleaseMd5Sum(c);
      HTTPCurConnectionPostSmSet(c, kMd5Ready);
      return HTTP_IO_DONE;
    }
    default:
      return HTTP_IO_DONE;
  }
}

// protect/config.htm: the network settings form, checked only (nothing is
// stored or applied); a good form leads to the reboot page.
HTTP_IO_RESULT HTTPPostConfig(HTTP_CONN_HANDLE c) {
  const TCP_SOCKET s = HTTPCurConnectionSocketGet(c);
  std::uint8_t* data = HTTPCurConnectionDataBufferGet(c);
  const std::uint32_t len = HTTPCurConnectionByteCountGet(c);
  const std::uint32_t unread = TCPIsGetReady(s);
  if (unread + TCPGetRxFIFOFree(s) < len) {
    // The body can never be buffered whole.
    lastFailure = true;
    Redirect(c, kRedirectConfig);
    return HTTP_IO_DONE;
  }
  if (unread < len) return HTTP_IO_NEED_DATA;

  // Names in the first 6 bytes (4 characters), values from byte 6 on.
  constexpr std::uint16_t kNameRoom = 6;
  constexpr std::uint16_t kValueRoom = 92;
  std::uint8_t* value = data + kNameRoom;
  bool ok = true;
  while (ok && HTTPCurConnectionByteCountGet(c) != 0) {
    if (HTTPReadPostName(c, data, kNameRoom) != HTTP_READ_OK ||
        HTTPReadPostValue(c, value, kValueRoom) != HTTP_READ_OK) {
      ok = false;
      break;
    }
    const char* name = reinterpret_cast<const char*>(data);
    for (const char* addressField : {"ip", "gw", "sub", "dns1", "dns2"}) {
      IPV4_ADDR addr{};
      if (std::strcmp(name, addressField) == 0 &&
          !TCPIP_HELPER_StringToIPAddress(reinterpret_cast<const char*>(value), &addr)) {
        ok = false;
      }
    }
  }

  if (!ok) {
    lastFailure = true;
    Redirect(c, kRedirectConfig);
    return HTTP_IO_DONE;
  }
  // The reboot page, with the board's host name (up to its first blank).
  char target[sizeof kRedirectReboot + 16] = {};
  std::memcpy(target, kRedirectReboot, sizeof kRedirectReboot);
  const char* host = TCPIP_STACK_NetBIOSName(TCPSocketGetNet(s));
  if (host != nullptr) {
    std::size_t n = 0;
    while (n < 16 && host[n] != '\0' && host[n] != ' ') ++n;
    std::memcpy(target + sizeof kRedirectReboot - 1, host, n);
  }
  Redirect(c, target);
  return HTTP_IO_DONE;
}

}  // namespace

std::uint8_t HTTPNeedsAuth(HTTP_CONN_HANDLE connHandle, std::uint8_t* cFile) {
  (void)connHandle;
  const char* name = reinterpret_cast<const char*>(cFile);
  if (std::strncmp(name, kLoginPrefix1, sizeof kLoginPrefix1 - 1) == 0 ||
      std::strncmp(name, kLoginPrefix2, sizeof kLoginPrefix2 - 1) == 0 ||
      std::strcmp(name, kUploadName) == 0) {
    return 0x00;
  }
  return 0x80;
}

std::uint8_t HTTPCheckAuth(HTTP_CONN_HANDLE connHandle, std::uint8_t* cUser, std::uint8_t* cPass) {
  (void)connHandle;
  const APP_SETTINGS* s = APP_SETTINGS_Get();
  // Both compared whole, whatever the first one gave.
  const bool user = SameSecret(cUser, s->webUser);
  const bool pass = SameSecret(cPass, s->webPassword);
  return (user & pass) ? 0x80 : 0x00;
}

HTTP_IO_RESULT HTTPExecuteGet(HTTP_CONN_HANDLE connHandle) {
  FileName name;
  GetFileName(connHandle, name);
  if (IsPage(name, "forms.htm")) {
    // LEDs 4 to 1: '1' switches one on, anything else off; an LED without
    // its argument stays as it is.
    const char* const args[] = {"led4", "led3", "led2", "led1"};
    for (unsigned i = 0; i < 4; ++i) {
      const std::uint8_t* v = Arg(connHandle, args[i]);
      if (v != nullptr) SetLed(4 - i, v[0] == '1');
    }
  } else if (IsPage(name, "cookies.htm")) {
    // The first name and value of the query come back as a cookie.
    HTTPCurConnectionHasArgsSet(connHandle, true);
  } else if (IsPage(name, "leds.cgi")) {
    const std::uint8_t* v = Arg(connHandle, "led");
    if (v != nullptr && v[0] >= '1' && v[0] <= '7') ToggleLed(static_cast<unsigned>(v[0] - '0'));
  }
  return HTTP_IO_DONE;
}

HTTP_IO_RESULT HTTPExecutePost(HTTP_CONN_HANDLE connHandle) {
  FileName name;
  GetFileName(connHandle, name);
  if (IsPage(name, "forms.htm")) return HTTPPostLCD(connHandle);
  if (IsPage(name, "upload.htm")) return HTTPPostMD5(connHandle);
  if (IsPage(name, "protect/config.htm")) return HTTPPostConfig(connHandle);
  return HTTP_IO_DONE;
}

void WEBAPP_RebootWhenSent(TCP_SOCKET socket) {
  pendingReboot = PendingReboot{true, socket, _SystemTickCount};
}

bool WEBAPP_RebootDue() {
  if (!pendingReboot.due) return false;
  // The page and the close are out once the connection has ended; a peer
  // that never finishes the close gets a second.
  const bool ended = !TCPIsConnected(pendingReboot.socket);
  const bool late =
      static_cast<SYS_TICK>(_SystemTickCount - pendingReboot.since) >= _SystemTickResolution;
  return ended || late;
}

void WEBAPP_Tasks() {
  if (WEBAPP_RebootDue()) SYS_Reboot();
}
