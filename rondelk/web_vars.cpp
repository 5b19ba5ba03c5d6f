// The dynamic variables of the pages: HTTPPrint dispatches a variable's
// number to its output routine, which writes straight into the
// connection's socket. The numbering is a contract with the page image
// (tools/nvpk/variables.tsv): a number never changes its meaning.
//
// Text that comes from a request (a query argument, a cookie) is written
// HTML-escaped: the pages share their origin with the protected ones, so
// a crafted link must not be able to put markup or script into them.
#include "rondelk/web_vars.h"

#include <cstring>
#include <iterator>

#include "common/helpers.h"
#include "platform/regs/adc.h"
#include "platform/regs/gpio.h"
#include "rondelk/web_app.h"
#include "system/sys_userio.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/http.h"

namespace {

constexpr char kVersion[] = "v6.0.04-Beta";
// "Mmm dd yyyy hh:mm:ss": the build's date and time, 20 characters.
constexpr char kBuildDate[] = __DATE__ " " __TIME__;
static_assert(sizeof kBuildDate - 1 == 20);
constexpr std::uint16_t kBuildDateSpace = 20;
constexpr std::uint16_t kMd5Space = 74;
constexpr std::uint16_t kMacSpace = 18;
constexpr std::uint16_t kDdnsMessageSpace = 75;
constexpr int kMd5Ready = 3;  // the upload form's sub-state once the digest is in the buffer

TCP_SOCKET SocketOf(HTTP_CONN_HANDLE c) { return HTTPCurConnectionSocketGet(c); }

void Put(HTTP_CONN_HANDLE c, const char* text) {
  (void)TCPPutString(SocketOf(c), reinterpret_cast<const std::uint8_t*>(text));
}

// A routine that needs `space` bytes asks to be called again until they
// are free; true when it may write now.
bool HasSpace(HTTP_CONN_HANDLE c, std::uint16_t space) {
  if (TCPIsPutReady(SocketOf(c)) >= space) {
    HTTPCurConnectionCallbackPosSet(c, 0);
    return true;
  }
  HTTPCurConnectionCallbackPosSet(c, 1);
  return false;
}

// The entity of a character that HTML gives a meaning to, or none.
const char* EntityOf(std::uint8_t c) {
  struct Entity {
    std::uint8_t c;
    const char* text;
  };
  static constexpr Entity kEntities[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
  };
  for (const Entity& e : kEntities) {
    if (e.c == c) return e.text;
  }
  return nullptr;
}

// Writes text from a request as HTML text: & < > " ' become entities,
// every other byte stays. What does not fit the transmit space goes at the
// next call (an entity only whole): the callback position keeps one more
// than the bytes of text written until all are, then 0. The server calls
// with room for the longest entity, so every call makes progress.
void PutEscaped(HTTP_CONN_HANDLE c, const std::uint8_t* text) {
  const TCP_SOCKET s = SocketOf(c);
  const std::uint32_t pos = HTTPCurConnectionCallbackPosGet(c);
  std::uint32_t done = pos == 0 ? 0 : pos - 1;
  for (std::uint32_t i = 0; i < done; ++i) {
    if (text[i] == '\0') {
      done = i;
      break;
    }
  }
  text += done;
  std::uint16_t room = TCPIsPutReady(s);
  char out[48];
  std::size_t n = 0;
  bool all = true;
  for (; *text != '\0'; ++text, ++done) {
    char one[2] = {static_cast<char>(*text), '\0'};
    const char* piece = EntityOf(*text);
    if (piece == nullptr) piece = one;
    const std::size_t len = std::strlen(piece);
    if (len > room) {
      all = false;
      break;
    }
    if (n + len > sizeof out) {
      (void)TCPPutArray(s, reinterpret_cast<const std::uint8_t*>(out),
                        static_cast<std::uint16_t>(n));
      n = 0;
    }
    std::memcpy(out + n, piece, len);
    n += len;
    room = static_cast<std::uint16_t>(room - len);
  }
  (void)TCPPutArray(s, reinterpret_cast<const std::uint8_t*>(out), static_cast<std::uint16_t>(n));
  HTTPCurConnectionCallbackPosSet(c, all ? 0 : done + 1);
}

const std::uint8_t* Arg(HTTP_CONN_HANDLE c, const char* name) {
  return HTTPGetArg(HTTPCurConnectionDataBufferGet(c), reinterpret_cast<const std::uint8_t*>(name));
}

bool LedOn(std::uint16_t num) { return num <= 7 && (LATA & (1u << num)) != 0; }

TCPIP_NET_HANDLE NetOf(HTTP_CONN_HANDLE c) { return TCPSocketGetNet(SocketOf(c)); }

void PutIP(HTTP_CONN_HANDLE c, std::uint32_t value) {
  IPV4_ADDR ip;
  ip.Val = value;
  HTTPPrintIP(c, ip);
}

}  // namespace

void HTTPPrintIP(HTTP_CONN_HANDLE connHandle, IPV4_ADDR ip) {
  char text[16];
  char* p = text;
  for (unsigned i = 0; i < 4; ++i) {
    uitoa(ip.v[i], p);
    p += std::strlen(p);
    if (i < 3) *p++ = '.';
  }
  *p = '\0';
  Put(connHandle, text);
}

// ---- The output routines ------------------------------------------------------------------------

void HTTPPrint_(HTTP_CONN_HANDLE c) { Put(c, "~"); }

void HTTPPrint_hellomsg(HTTP_CONN_HANDLE c) {
  const std::uint8_t* name = Arg(c, "name");
  if (name == nullptr) return;
  // Called again for the rest of the name: the greeting is out already.
  if (HTTPCurConnectionCallbackPosGet(c) == 0) Put(c, "Hello, ");
  PutEscaped(c, name);
}

void HTTPPrint_cookiename(HTTP_CONN_HANDLE c) {
  const std::uint8_t* name = Arg(c, "name");
  if (name == nullptr) {
    Put(c, "not set");
    return;
  }
  PutEscaped(c, name);
}

void HTTPPrint_builddate(HTTP_CONN_HANDLE c) {
  if (HasSpace(c, kBuildDateSpace)) Put(c, kBuildDate);
}

void HTTPPrint_version(HTTP_CONN_HANDLE c) { Put(c, kVersion); }

void HTTPPrint_led(HTTP_CONN_HANDLE c, std::uint16_t num) { Put(c, LedOn(num) ? "1" : "0"); }

void HTTPPrint_ledSelected(HTTP_CONN_HANDLE c, std::uint16_t num, std::uint16_t state) {
  if (LedOn(num) == (state == 1)) Put(c, "SELECTED");
}

void HTTPPrint_btn(HTTP_CONN_HANDLE c, std::uint16_t num) {
  // A released button's input reads 1 (its pull-up); a pressed one 0.
  struct Pin {
    const VrxReg* port;
    std::uint8_t bit;
  };
  static constexpr Pin kButtons[] = {{&PORTD, 13}, {&PORTA, 7}, {&PORTD, 7}, {&PORTD, 6}};
  const bool up = num < 4 && (*kButtons[num].port & (1u << kButtons[num].bit)) != 0;
  Put(c, up ? "up" : "dn");
}

void HTTPPrint_pot(HTTP_CONN_HANDLE c) {
  // The converter scans the potentiometer continuously (board support);
  // its latest result is the first buffer word, 10 bits.
  char text[6];
  uitoa(static_cast<std::uint16_t>(ADC1BUF0 & 0xFFFFu), text);
  Put(c, text);
}

void HTTPPrint_uploadedmd5(HTTP_CONN_HANDLE c) {
  if (!HasSpace(c, kMd5Space)) return;
  if (HTTPCurConnectionPostSmGet(c) != kMd5Ready) {
    Put(c, "<b>Upload a File</b>");
    return;
  }
  Put(c, "<b>Uploaded File's MD5 was:</b><br />");
  const std::uint8_t* digest = HTTPCurConnectionDataBufferGet(c);
  char text[16 * 2 + 4 + 1];
  char* p = text;
  for (unsigned i = 0; i < 16; ++i) {
    *p++ = btohexa_high(digest[i]);
    *p++ = btohexa_low(digest[i]);
    if (i % 4 == 3) *p++ = ' ';
  }
  *p = '\0';
  Put(c, text);
}

void HTTPPrint_snmp_en(HTTP_CONN_HANDLE c) { Put(c, "block"); }
void HTTPPrint_status_ok(HTTP_CONN_HANDLE c) { Put(c, "none"); }
void HTTPPrint_smtps_en(HTTP_CONN_HANDLE c) { Put(c, "none"); }
void HTTPPrint_ddns_status(HTTP_CONN_HANDLE c) { Put(c, "fail"); }

void HTTPPrint_ddns_status_msg(HTTP_CONN_HANDLE c) {
  if (HasSpace(c, kDdnsMessageSpace)) Put(c, "The Dynamic DNS Client is not enabled.");
}

void HTTPPrint_status_fail(HTTP_CONN_HANDLE c) {
  Put(c, lastFailure ? "block" : "none");
  lastFailure = false;
}

void HTTPPrint_config_mac(HTTP_CONN_HANDLE c) {
  if (!HasSpace(c, kMacSpace)) return;
  const std::uint8_t* mac = TCPIP_STACK_NetMacAddress(NetOf(c));
  if (mac == nullptr) return;
  char text[18];
  char* p = text;
  for (unsigned i = 0; i < 6; ++i) {
    *p++ = btohexa_high(mac[i]);
    *p++ = btohexa_low(mac[i]);
    if (i < 5) *p++ = ':';
  }
  *p = '\0';
  Put(c, text);
}

void HTTPPrint_config_hostname(HTTP_CONN_HANDLE c) {
  const char* name = TCPIP_STACK_NetBIOSName(NetOf(c));
  if (name != nullptr) Put(c, name);
}

void HTTPPrint_config_dhcpchecked(HTTP_CONN_HANDLE c) {
  if (DHCPIsEnabled(NetOf(c))) Put(c, "checked");
}

void HTTPPrint_config_ip(HTTP_CONN_HANDLE c) { PutIP(c, TCPIP_STACK_NetAddress(NetOf(c))); }
void HTTPPrint_config_gw(HTTP_CONN_HANDLE c) { PutIP(c, TCPIP_STACK_NetGatewayAddress(NetOf(c))); }
void HTTPPrint_config_subnet(HTTP_CONN_HANDLE c) { PutIP(c, TCPIP_STACK_NetMask(NetOf(c))); }
void HTTPPrint_config_dns1(HTTP_CONN_HANDLE c) { PutIP(c, TCPIP_STACK_NetPriDNSAddress(NetOf(c))); }
void HTTPPrint_config_dns2(HTTP_CONN_HANDLE c) {
  PutIP(c, TCPIP_STACK_NetSecondDNSAddress(NetOf(c)));
}

void HTTPPrint_rebootaddr(HTTP_CONN_HANDLE c) {
  // The first string of the buffer: on the reboot page, the host name of
  // its query.
  PutEscaped(c, HTTPCurConnectionDataBufferGet(c));
}

void HTTPPrint_reboot(HTTP_CONN_HANDLE c) {
  // The page ends here: what the socket holds goes out now with the close
  // behind it (the socket takes no more, so the rest of the page is not
  // sent), and the board restarts once the browser has it.
  const TCP_SOCKET s = SocketOf(c);
  TCPFlush(s);
  (void)TCPDisconnect(s);
  WEBAPP_RebootWhenSent(s);
}

// The variables of forms this application does not offer print nothing.
void HTTPPrint_lcdtext(HTTP_CONN_HANDLE) {}
void HTTPPrint_read_comm(HTTP_CONN_HANDLE, std::uint16_t) {}
void HTTPPrint_write_comm(HTTP_CONN_HANDLE, std::uint16_t) {}
void HTTPPrint_ddns_service(HTTP_CONN_HANDLE, std::uint16_t) {}
void HTTPPrint_ddns_user(HTTP_CONN_HANDLE) {}
void HTTPPrint_ddns_pass(HTTP_CONN_HANDLE) {}
void HTTPPrint_ddns_host(HTTP_CONN_HANDLE) {}

// ---- The dispatch -------------------------------------------------------------------------------

namespace {

// One row per variable number: the routine, called with the row's fixed
// arguments, or the file to include.
struct VariableRow {
  void (*plain)(HTTP_CONN_HANDLE);
  void (*one)(HTTP_CONN_HANDLE, std::uint16_t);
  void (*two)(HTTP_CONN_HANDLE, std::uint16_t, std::uint16_t);
  std::uint16_t a;
  std::uint16_t b;
  const char* include;
};
constexpr VariableRow Plain(void (*f)(HTTP_CONN_HANDLE)) {
  return {f, nullptr, nullptr, 0, 0, nullptr};
}
constexpr VariableRow One(void (*f)(HTTP_CONN_HANDLE, std::uint16_t), std::uint16_t a) {
  return {nullptr, f, nullptr, a, 0, nullptr};
}
constexpr VariableRow Two(void (*f)(HTTP_CONN_HANDLE, std::uint16_t, std::uint16_t),
                          std::uint16_t a, std::uint16_t b) {
  return {nullptr, nullptr, f, a, b, nullptr};
}
constexpr VariableRow Include(const char* file) { return {nullptr, nullptr, nullptr, 0, 0, file}; }

constexpr VariableRow kVariables[] = {
    Include("header.inc"),                // 0
    Plain(HTTPPrint_hellomsg),            // 1
    Include("footer.inc"),                // 2
    Plain(HTTPPrint_cookiename),          // 3
    Plain(HTTPPrint_),                    // 4
    Plain(HTTPPrint_builddate),           // 5
    One(HTTPPrint_led, 7),                // 6
    One(HTTPPrint_led, 6),                // 7
    One(HTTPPrint_led, 5),                // 8
    One(HTTPPrint_led, 4),                // 9
    One(HTTPPrint_led, 3),                // 10
    One(HTTPPrint_led, 2),                // 11
    One(HTTPPrint_led, 1),                // 12
    Plain(HTTPPrint_lcdtext),             // 13
    Two(HTTPPrint_ledSelected, 4, 1),     // 14
    Two(HTTPPrint_ledSelected, 4, 0),     // 15
    Two(HTTPPrint_ledSelected, 3, 1),     // 16
    Two(HTTPPrint_ledSelected, 3, 0),     // 17
    Two(HTTPPrint_ledSelected, 2, 1),     // 18
    Two(HTTPPrint_ledSelected, 2, 0),     // 19
    Two(HTTPPrint_ledSelected, 1, 1),     // 20
    Two(HTTPPrint_ledSelected, 1, 0),     // 21
    Plain(HTTPPrint_version),             // 22
    One(HTTPPrint_led, 0),                // 23
    One(HTTPPrint_btn, 0),                // 24
    One(HTTPPrint_btn, 1),                // 25
    One(HTTPPrint_btn, 2),                // 26
    One(HTTPPrint_btn, 3),                // 27
    Plain(HTTPPrint_pot),                 // 28
    Plain(HTTPPrint_uploadedmd5),         // 29
    Plain(HTTPPrint_snmp_en),             // 30
    One(HTTPPrint_read_comm, 0),          // 31
    One(HTTPPrint_read_comm, 1),          // 32
    One(HTTPPrint_read_comm, 2),          // 33
    One(HTTPPrint_write_comm, 0),         // 34
    One(HTTPPrint_write_comm, 1),         // 35
    One(HTTPPrint_write_comm, 2),         // 36
    Plain(HTTPPrint_status_fail),         // 37
    Plain(HTTPPrint_config_mac),          // 38
    Plain(HTTPPrint_config_hostname),     // 39
    Plain(HTTPPrint_config_dhcpchecked),  // 40
    Plain(HTTPPrint_config_ip),           // 41
    Plain(HTTPPrint_config_gw),           // 42
    Plain(HTTPPrint_config_subnet),       // 43
    Plain(HTTPPrint_config_dns1),         // 44
    Plain(HTTPPrint_config_dns2),         // 45
    Plain(HTTPPrint_reboot),              // 46
    Plain(HTTPPrint_rebootaddr),          // 47
    Plain(HTTPPrint_status_ok),           // 48
    Plain(HTTPPrint_smtps_en),            // 49
    Plain(HTTPPrint_ddns_status),         // 50
    Plain(HTTPPrint_ddns_status_msg),     // 51
    One(HTTPPrint_ddns_service, 0),       // 52
    One(HTTPPrint_ddns_service, 1),       // 53
    One(HTTPPrint_ddns_service, 2),       // 54
    Plain(HTTPPrint_ddns_user),           // 55
    Plain(HTTPPrint_ddns_pass),           // 56
    Plain(HTTPPrint_ddns_host),           // 57
};
static_assert(std::size(kVariables) == 58, "the numbers the page image may use");

}  // namespace

void HTTPPrint(HTTP_CONN_HANDLE connHandle, std::uint32_t callbackID) {
  if (callbackID >= std::size(kVariables)) {
    (void)TCPPutArray(SocketOf(connHandle), reinterpret_cast<const std::uint8_t*>("!DEF"), 4);
    return;
  }
  const VariableRow& v = kVariables[callbackID];
  if (v.include != nullptr) {
    HTTPIncFile(connHandle, reinterpret_cast<const std::uint8_t*>(v.include));
  } else if (v.plain != nullptr) {
    v.plain(connHandle);
  } else if (v.one != nullptr) {
    v.one(connHandle, v.a);
  } else {
    v.two(connHandle, v.a, v.b);
  }
}
