// The state machine of the application tasks, shared by both versions; the
// version the image links (app_tasks_production.cpp or app_tasks_debug.cpp)
// gives the template table and the console trace.
//
// The rotation, one step per call: dispatch the next transaction (the cloud
// store first; the weather only when more than 30 seconds have passed since
// the last one), take the board's state, build the request, wait for the
// DHCP lease, resolve the host (a dotted address needs no DNS), connect,
// send, receive until the service closes, then act on the reply.
#include "rondelk/app_tasks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/regs/adc.h"
#include "platform/regs/gpio.h"
#include "platform/vrx.h"
#include "rondelk/app_settings.h"
#include "rondelk/app_tasks_private.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dns.h"
#include "tcpip/transport/tcp.h"

// The settings record holds nothing that these fields could not.
static_assert(sizeof(APP_SETTINGS::cloudHost) == sizeof(rondelk_cloudHost));
static_assert(sizeof(APP_SETTINGS::weatherHost) == sizeof(rondelk_weatherHost));
static_assert(sizeof(APP_SETTINGS::cloudUser) == sizeof(rondelk_cloudUser));
static_assert(sizeof(APP_SETTINGS::cloudPassword) == sizeof(rondelk_cloudPassword));

namespace {

constexpr std::uint32_t kReceiveSize = 4096;
constexpr std::size_t kOutSize = 512;
constexpr std::size_t kTempSize = 32;
constexpr std::size_t kAccountTextSize = 128;
// The transmit room the send waits for (more when the request is longer).
constexpr std::uint16_t kSendRoom = 384;
constexpr std::uint32_t kConnectSeconds = 5;
// Failures of name resolution that are retried; the next one abandons the
// transaction and starts the count again.
constexpr unsigned kDnsFailuresRetried = 8;
constexpr TCP_PORT kNoPort = 0;

constexpr char kCollection[] = "basement";
constexpr char kBoard[] = "windoweast";
constexpr char kLedToggleTag[] = "<ledtoggle>";
constexpr char kTempAttribute[] = "temp=";
// "temp=" and the opening double quote.
constexpr std::size_t kTempSkip = sizeof kTempAttribute - 1 + 1;
constexpr char kAuthorizationLine[] = "Authorization: Basic ";
// What the echo shows in place of the credentials.
constexpr char kAuthorizationEcho[] = "Authorization: Basic (not shown)\r\n";

constexpr char Version[] = "0.1";
constexpr char CompileDate[] = __DATE__;
constexpr char CompileTime[] = __TIME__;
constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof b64 == 65);

// The request body, one line; ledtoggle and status are not sent.
constexpr char kBodyFormat[] =
    "<?xml version=\"1.0\"?><record><username>%s</username><collection>%s</collection>"
    "<board>%s</board><macaddr>%s</macaddr><pot>%d</pot><leds>%d</leds><buttons>%d</buttons>"
    "</record>";

// ---- Module state (zero at start, as after a reset) ---------------------------------

RONDELK_SM smState = SM_IDLE;
std::uint32_t httpTransactionIndex;
SYS_TICK WaitDispatch2Timer;  // tick of the last weather transaction, or of the start
unsigned nAttempts;           // DNS failures
TCPIP_NET_HANDLE myNetHandle;
IP_MULTI_ADDRESS serverIP;
DNS_RESULT dnsRes;
// The connection's socket; none at start, so that no failure path closes a
// socket that is not ours.
TCP_SOCKET mySocket = TCP_SOCKET_INVALID;
SYS_TICK clientTimer;  // tick when the connection was opened
std::uint8_t TCPInBuffer[kReceiveSize];
std::uint32_t TCPInBufferIndex;  // bytes stored
char TCPOutBuffer[kOutSize];
char OutString[kOutSize];
char temp[kTempSize];
std::uint32_t toggleLed;
char mysrc[kAccountTextSize];
char myb64[kAccountTextSize];
char mac_addr_string[16];
HTTP_TRANSACTION_DYNAMIC httpTransaction;
RONDELK_WEBAPI_RESOURCE_BOARD myResourceState;

// ---- Helpers ------------------------------------------------------------------------

// Copies as much of the text as fits, always terminated. The settings are
// validated against the fields, so nothing is cut in practice.
void CopyText(char* dst, std::size_t size, const char* src) {
  std::size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < size && src[n] != '\0') {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = '\0';
}

template <std::size_t N>
void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

const HTTP_TRANSACTION_STATIC& Row() { return rondelk_version.transactions[httpTransactionIndex]; }

SYS_TICK SecondsInTicks(std::uint32_t seconds) { return seconds * _SystemTickResolution; }

void Trace(RONDELK_TRACE point, const IPV4_ADDR* address = nullptr, const char* id = nullptr) {
  if (rondelk_version.trace != nullptr) rondelk_version.trace(point, address, id);
}

void EchoText(const char* text) {
  if (rondelk_version.echoText != nullptr) rondelk_version.echoText(text);
}

// Appends a header line (without its line end); false when the list is
// full, keeping the last entry for the empty line that ends it.
bool AddHeader(std::size_t* count, const char* text) {
  if (*count + 1 >= HTTP_TRANSACTION_HEADERS) return false;
  CopyText(httpTransaction.headers[*count], HTTP_TRANSACTION_LINE, text);
  ++*count;
  return true;
}

// The offset of the first occurrence of the text in the bytes stored, or
// `len` when there is none. The buffer need not hold a terminator: a full
// reply fills all of it.
std::uint32_t FindStored(const std::uint8_t* data, std::uint32_t len, const char* text) {
  const std::size_t n = std::strlen(text);
  if (n == 0 || n > len) return len;
  for (std::uint32_t i = 0; i + n <= len; ++i) {
    if (std::memcmp(data + i, text, n) == 0) return i;
  }
  return len;
}

// Copies the bytes from `start` up to the first `end` character into temp.
// False, with temp unchanged, when the stored bytes hold no such character
// or the value would not fit temp with its terminator.
bool TakeValue(std::uint32_t start, char end) {
  const std::uint32_t len = TCPInBufferIndex;
  if (start > len) return false;
  const void* stop = std::memchr(TCPInBuffer + start, end, len - start);
  if (stop == nullptr) return false;
  const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(stop) - (TCPInBuffer + start));
  if (n >= sizeof temp) return false;
  std::memcpy(temp, TCPInBuffer + start, n);
  temp[n] = '\0';
  return true;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The four push-button pin levels, 1 released: RD13 + 2 x RA7 + 4 x RD7 +
// 8 x RD6.
std::uint32_t Buttons() {
  const std::uint32_t d = PORTD;
  const std::uint32_t a = PORTA;
  return ((d >> 13) & 1u) + 2u * ((a >> 7) & 1u) + 4u * ((d >> 7) & 1u) + 8u * ((d >> 6) & 1u);
}

// The bytes the request will take, so that the send waits for room for all
// of it: a request cut by a full transmit FIFO would reach the service as
// garbage.
std::size_t RequestLength() {
  std::size_t n = std::strlen(httpTransaction.method) + 1 + std::strlen(httpTransaction.path) + 1 +
                  std::strlen(httpTransaction.version) + 2;
  if (rondelk_version.sendHostLine) n += 6 + std::strlen(httpTransaction.host) + 2;
  for (std::size_t i = 0; i < HTTP_TRANSACTION_HEADERS && httpTransaction.headers[i][0] != '\0'; ++i)
    n += std::strlen(httpTransaction.headers[i]) + 2;
  n += 2;
  if (Row().entity_body != 0) n += std::strlen(httpTransaction.entity_body);
  return n;
}

void Put(const char* text) {
  (void)TCPPutString(mySocket, reinterpret_cast<const std::uint8_t*>(text));
}

// Joins the texts into `out`, cut to fit; false when something was cut.
template <std::size_t N>
bool Join(char (&out)[N], const char* a, const char* b, const char* c = "") {
  std::size_t n = 0;
  const char* const parts[] = {a, b, c};
  for (const char* part : parts) {
    for (; *part != '\0'; ++part) {
      if (n + 1 >= N) {
        out[n] = '\0';
        return false;
      }
      out[n++] = *part;
    }
  }
  out[n] = '\0';
  return true;
}

// Puts one line of the request together in TCPOutBuffer, writes it and
// echoes it (the Authorization line without the credentials).
void PutLine(const char* prefix, const char* value, const char* suffix) {
  (void)Join(TCPOutBuffer, prefix, value, suffix);
  Put(TCPOutBuffer);
  if (std::strncmp(TCPOutBuffer, kAuthorizationLine, sizeof kAuthorizationLine - 1) == 0)
    EchoText(kAuthorizationEcho);
  else
    EchoText(TCPOutBuffer);
}

void CloseSocket() {
  if (mySocket != TCP_SOCKET_INVALID) TCPClose(mySocket);
  mySocket = TCP_SOCKET_INVALID;
}

// ---- Steps --------------------------------------------------------------------------

void Dispatch() {
  httpTransactionIndex = (httpTransactionIndex + 1) % HTTP_TRANSACTION_COUNT;
  const std::uint32_t delay = Row().dispatch_delay;
  if (delay == 0) {
    smState = SM_RESOURCE_UPDATE;
    return;
  }
  const SYS_TICK now = _SystemTickCount;
  if (now - WaitDispatch2Timer > SecondsInTicks(delay)) {
    WaitDispatch2Timer = now;
    smState = SM_RESOURCE_UPDATE;
  }
  // Otherwise the state stays, and the next pass moves on to the next row.
}

void ResourceUpdate() {
  if (httpTransactionIndex != HTTP_ROW_WEATHER) {
    CopyText(myResourceState.collection, kCollection);
    CopyText(myResourceState.board, kBoard);
    CopyText(myResourceState.username, rondelk_cloudUser);
    CopyText(myResourceState.password, rondelk_cloudPassword);
    CopyText(myResourceState.macaddr, mac_addr_string);
    myResourceState.pot = ADC1BUF0;
    myResourceState.leds = LATA & 0xFFu;
    myResourceState.buttons = Buttons();
    myResourceState.ledtoggle = 0;
    myResourceState.status = 0;
  }
  smState = SM_HTTPC_TRANSACTION_CONFIG;
}

void Configure() {
  const HTTP_TRANSACTION_STATIC& row = Row();
  httpTransaction = HTTP_TRANSACTION_DYNAMIC{};
  CopyText(httpTransaction.id, row.id);
  CopyText(httpTransaction.method, row.method);
  CopyText(httpTransaction.scheme, row.scheme);
  CopyText(httpTransaction.host, row.host);
  CopyText(httpTransaction.port, row.port);
  CopyText(httpTransaction.path, row.path);
  CopyText(httpTransaction.version, row.version);
  CopyText(httpTransaction.username, row.username);
  CopyText(httpTransaction.password, row.password);
  std::size_t count = 0;
  for (const char* line : row.headers) {
    if (line == nullptr || line[0] == '\0') break;
    (void)AddHeader(&count, line);
  }
  char line[HTTP_TRANSACTION_LINE];
  if (row.entity_body != 0) {
    const RONDELK_WEBAPI_RESOURCE_BOARD& s = myResourceState;
    const int n = std::snprintf(httpTransaction.entity_body, sizeof httpTransaction.entity_body, kBodyFormat,
                                s.username, s.collection, s.board, s.macaddr, static_cast<int>(s.pot),
                                static_cast<int>(s.leds), static_cast<int>(s.buttons));
    // The record's fields keep the body within its 256 bytes; a body that
    // did not fit would store a record cut short: the transaction is given
    // up instead.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof httpTransaction.entity_body) {
      smState = SM_HTTPC_TRANSACTION_DISPATCH;
      return;
    }
    std::snprintf(line, sizeof line, "Content-Length: %d",
                  static_cast<int>(std::strlen(httpTransaction.entity_body)));
    (void)AddHeader(&count, line);
  }
  if (httpTransaction.username[0] != '\0') {
    std::snprintf(mysrc, sizeof mysrc, "%s:%s", httpTransaction.username, httpTransaction.password);
    // The settings keep the account short enough for the line to fit.
    if (b64_encode(mysrc, myb64, sizeof myb64) && Join(line, kAuthorizationLine, myb64))
      (void)AddHeader(&count, line);
    // The account's text is not needed again: it holds the password.
    std::memset(mysrc, 0, sizeof mysrc);
  }
  httpTransaction.headers[count][0] = '\0';
  smState = SM_CONNECT_SERVER_WAIT_ASSOCIATE;
}

void WaitDhcp() {
  if (!DHCPIsBound(myNetHandle)) return;
  Trace(RONDELK_TRACE_DHCP_DONE);
  smState = SM_CONNECT_SERVER_BEGIN_DNS;
}

void BeginDns() {
  // A dotted address needs no resolution. A text that begins with a digit
  // but is no address (a host name may begin with one, RFC 1123 2.1) is
  // resolved like any other name rather than taken as 0.0.0.0.
  serverIP = IP_MULTI_ADDRESS{};
  if (IsDecimalDigit(httpTransaction.host[0]) &&
      TCPIP_HELPER_StringToIPAddress(httpTransaction.host, &serverIP.v4Add)) {
    smState = SM_CONNECT_SERVER_OPEN_SOCKET;
    return;
  }
  serverIP = IP_MULTI_ADDRESS{};
  if (DNSBeginUsage(myNetHandle) != DNS_RES_OK) return;  // again next pass
  Trace(RONDELK_TRACE_DNS_BEGUN);
  (void)DNSResolve(httpTransaction.host, DNS_TYPE_A);
  smState = SM_CONNECT_SERVER_WAIT_DNS;
}

void WaitDns() {
  dnsRes = DNSIsResolved(httpTransaction.host, &serverIP);
  if (dnsRes == DNS_RES_PENDING) return;
  if (dnsRes == DNS_RES_OK) {
    (void)DNSEndUsage(myNetHandle);
    Trace(RONDELK_TRACE_DNS_RESOLVED, &serverIP.v4Add);
    smState = SM_CONNECT_SERVER_OPEN_SOCKET;
    return;
  }
  CloseSocket();
  (void)DNSEndUsage(myNetHandle);
  Trace(RONDELK_TRACE_DNS_FAILED);
  smState = SM_CONNECT_SERVER_BEGIN_DNS;
  if (++nAttempts > kDnsFailuresRetried) {
    nAttempts = 0;
    Trace(RONDELK_TRACE_DNS_ABANDONED);
    smState = SM_HTTPC_TRANSACTION_DISPATCH;
  }
}

void OpenSocket() {
  const int port = std::atoi(httpTransaction.port);
  const TCP_PORT remotePort = port > 0 && port <= 0xFFFF ? static_cast<TCP_PORT>(port) : kNoPort;
  mySocket = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, remotePort, &serverIP);
  if (mySocket == TCP_SOCKET_INVALID) return;  // again next pass
  clientTimer = _SystemTickCount;
  Trace(RONDELK_TRACE_SOCKET_OPENED);
  smState = SM_CONNECT_SERVER_WAIT_CONNECT;
}

void WaitConnect() {
  if (TCPIsConnected(mySocket)) {
    Trace(RONDELK_TRACE_CONNECTED);
    smState = SM_HTTPC_TRANSACTION_SEND;
    return;
  }
  if (_SystemTickCount - clientTimer > SecondsInTicks(kConnectSeconds)) {
    CloseSocket();
    Trace(RONDELK_TRACE_CONNECT_TIMEOUT, nullptr, httpTransaction.id);
    smState = SM_HTTPC_TRANSACTION_DISPATCH;
  }
}

void Send() {
  const std::size_t length = RequestLength();
  const std::size_t room = length > kSendRoom ? length : kSendRoom;
  if (TCPIsPutReady(mySocket) < room) {
    // A connection that ends while the send waits would leave no room
    // ever: the transaction ends with nothing received.
    if (!TCPIsConnected(mySocket)) {
      TCPInBufferIndex = 0;
      smState = SM_HTTPC_TRANSACTION_CLEANUP;
    }
    return;
  }
  EchoText("\r\n");
  std::snprintf(TCPOutBuffer, sizeof TCPOutBuffer, "%s %s %s\r\n", httpTransaction.method,
                httpTransaction.path, httpTransaction.version);
  Put(TCPOutBuffer);
  EchoText(TCPOutBuffer);
  if (rondelk_version.sendHostLine) PutLine("Host: ", httpTransaction.host, "\r\n");
  for (std::size_t i = 0; i < HTTP_TRANSACTION_HEADERS && httpTransaction.headers[i][0] != '\0'; ++i)
    PutLine("", httpTransaction.headers[i], "\r\n");
  PutLine("", "", "\r\n");
  if (Row().entity_body != 0) {
    Put(httpTransaction.entity_body);
    EchoText(httpTransaction.entity_body);
  }
  TCPFlush(mySocket);
  std::memset(TCPInBuffer, 0, sizeof TCPInBuffer);
  TCPInBufferIndex = 0;
  smState = SM_HTTPC_TRANSACTION_RECEIVE;
}

void Receive() {
  if (!TCPIsConnected(mySocket)) smState = SM_HTTPC_TRANSACTION_CLEANUP;
  std::uint8_t byte = 0;
  if (TCPInBufferIndex < kReceiveSize && TCPGet(mySocket, &byte) == 1) {
    TCPInBuffer[TCPInBufferIndex++] = byte;
    if (rondelk_version.echoByte != nullptr) rondelk_version.echoByte(byte);
    // More may be waiting: the next pass comes at once.
    PLAT_WorkPending();
  }
  if (TCPInBufferIndex >= kReceiveSize) smState = SM_HTTPC_TRANSACTION_CLEANUP;
}

void Cleanup() {
  CloseSocket();
  smState = SM_DISPATCH_RESPONSE_HANDLER;
}

// The cloud record read back: toggle the LEDs by its <ledtoggle> mask. Only
// the eight LED bits of the latch can change, whatever the value.
void HandleCloudRecord() {
  const std::uint32_t tag = FindStored(TCPInBuffer, TCPInBufferIndex, kLedToggleTag);
  if (tag == TCPInBufferIndex) return;
  if (!TakeValue(tag + static_cast<std::uint32_t>(sizeof kLedToggleTag - 1), '<')) return;
  toggleLed = static_cast<std::uint32_t>(std::strtol(temp, nullptr, 10)) & 0xFFu;
  if (toggleLed != 0) LATAINV = toggleLed;
}

void HandleWeather() {
  const std::uint32_t at = FindStored(TCPInBuffer, TCPInBufferIndex, kTempAttribute);
  if (at == TCPInBufferIndex) return;
  if (!TakeValue(at + static_cast<std::uint32_t>(kTempSkip), '"')) return;
  _SYS_OUT_MESSAGE_LINE("Weather Report", 0);
  std::snprintf(OutString, sizeof OutString, "Toronto: %s degC", temp);
  _SYS_OUT_MESSAGE_LINE(OutString, 1);
}

void HandleResponse() {
  switch (httpTransactionIndex) {
    case HTTP_ROW_CLOUD_READ: HandleCloudRecord(); break;
    case HTTP_ROW_WEATHER: HandleWeather(); break;
    default: break;  // the store's reply is not looked at
  }
  smState = SM_HTTPC_TRANSACTION_DISPATCH;
}

void PrepareTexts() {
  const APP_SETTINGS* s = APP_SETTINGS_Get();
  CopyText(rondelk_cloudHost, s->cloudHost);
  CopyText(rondelk_weatherHost, s->weatherHost);
  CopyText(rondelk_cloudUser, s->cloudUser);
  CopyText(rondelk_cloudPassword, s->cloudPassword);
  std::snprintf(rondelk_cloudPath, sizeof rondelk_cloudPath, "/xml/%s/%s/%s/", rondelk_cloudUser,
                kCollection, kBoard);
  if (rondelk_version.prepare != nullptr) rondelk_version.prepare();
}

}  // namespace

void rondelk_init() {
  _SYS_CONSOLE_MESSAGE("\x1b[2J");
  _SYS_CONSOLE_MESSAGE("\x1b[H");
  _SYS_CONSOLE_MESSAGE("\r\n ---  Rondelk Starts!  ---\r\n\r\n");
  _SYS_CONSOLE_PRINT("version: %s\r\n", Version);
  _SYS_CONSOLE_PRINT("build date: %s\r\n", CompileDate);
  _SYS_CONSOLE_PRINT("build time: %s\r\n", CompileTime);
  const char* netBiosName = TCPIP_STACK_NetBIOSName(myNetHandle);
  const char* netName = TCPIP_STACK_NetName(myNetHandle);
  _SYS_CONSOLE_PRINT("netBIOS hostname: %s\r\n", netBiosName != nullptr ? netBiosName : "");
  _SYS_CONSOLE_PRINT("interface name: %s\r\n", netName != nullptr ? netName : "");
  static constexpr std::uint8_t kNoMac[6] = {};
  const std::uint8_t* mac = TCPIP_STACK_NetMacAddress(myNetHandle);
  if (mac == nullptr) mac = kNoMac;
  _SYS_CONSOLE_PRINT("mac address: %02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                     mac[5]);
  _SYS_CONSOLE_MESSAGE("\r\n\r\n");
  std::snprintf(mac_addr_string, sizeof mac_addr_string, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
  std::snprintf(OutString, sizeof OutString, "MAC:%s", mac_addr_string);
  _SYS_OUT_MESSAGE_LINE(OutString, 0);
  PrepareTexts();
  httpTransactionIndex = 0;
}

void rondelk_tasks(TCPIP_NET_HANDLE netH) {
  myNetHandle = netH;
  const RONDELK_SM before = smState;
  switch (smState) {
    case SM_IDLE: smState = SM_INIT; break;
    case SM_INIT:
      rondelk_init();
      WaitDispatch2Timer = _SystemTickCount;
      smState = SM_HTTPC_TRANSACTION_DISPATCH;
      break;
    case SM_HTTPC_TRANSACTION_DISPATCH: Dispatch(); break;
    case SM_RESOURCE_UPDATE: ResourceUpdate(); break;
    case SM_HTTPC_TRANSACTION_CONFIG: Configure(); break;
    case SM_CONNECT_SERVER_WAIT_ASSOCIATE: smState = SM_CONNECT_SERVER_WAIT_DHCP; break;
    case SM_CONNECT_SERVER_WAIT_DHCP: WaitDhcp(); break;
    case SM_CONNECT_SERVER_BEGIN_DNS: BeginDns(); break;
    case SM_CONNECT_SERVER_WAIT_DNS: WaitDns(); break;
    case SM_CONNECT_SERVER_OPEN_SOCKET: OpenSocket(); break;
    case SM_CONNECT_SERVER_WAIT_CONNECT: WaitConnect(); break;
    case SM_HTTPC_TRANSACTION_SEND: Send(); break;
    case SM_HTTPC_TRANSACTION_RECEIVE: Receive(); break;
    case SM_HTTPC_TRANSACTION_CLEANUP: Cleanup(); break;
    case SM_DISPATCH_RESPONSE_HANDLER: HandleResponse(); break;
  }
  // A step that moved on has the next one to do at once; the states that
  // wait are woken by what they wait for (a frame, the tick).
  if (smState != before) PLAT_WorkPending();
}

RONDELK_SM RONDELK_TasksState() { return smState; }

void RONDELK_TasksReset() {
  smState = SM_IDLE;
  httpTransactionIndex = 0;
  WaitDispatch2Timer = 0;
  nAttempts = 0;
  myNetHandle = nullptr;
  serverIP = IP_MULTI_ADDRESS{};
  dnsRes = DNS_RES_OK;
  mySocket = TCP_SOCKET_INVALID;
  clientTimer = 0;
  std::memset(TCPInBuffer, 0, sizeof TCPInBuffer);
  TCPInBufferIndex = 0;
  TCPOutBuffer[0] = OutString[0] = temp[0] = mysrc[0] = myb64[0] = mac_addr_string[0] = '\0';
  toggleLed = 0;
  httpTransaction = HTTP_TRANSACTION_DYNAMIC{};
  myResourceState = RONDELK_WEBAPI_RESOURCE_BOARD{};
}

// ---- Base64 ---------------------------------------------------------------------------

void encodeblock(const unsigned char* in, char* b64str, int len) {
  if (len < 1 || len > 3) return;
  const unsigned b0 = in[0];
  const unsigned b1 = len > 1 ? in[1] : 0u;
  const unsigned b2 = len > 2 ? in[2] : 0u;
  char* out = b64str + std::strlen(b64str);
  out[0] = b64[b0 >> 2];
  out[1] = b64[((b0 & 0x03u) << 4) | (b1 >> 4)];
  // RFC 4648, 4: a final quantum of 8 bits gives two characters and "==",
  // one of 16 bits three characters and "=".
  out[2] = len > 1 ? b64[((b1 & 0x0Fu) << 2) | (b2 >> 6)] : '=';
  out[3] = len > 2 ? b64[b2 & 0x3Fu] : '=';
  out[4] = '\0';
}

bool b64_encode(const char* clrstr, char* b64dst, std::size_t b64dstSize) {
  if (b64dstSize == 0) return false;
  b64dst[0] = '\0';
  const std::size_t n = std::strlen(clrstr);
  if ((n + 2) / 3 * 4 + 1 > b64dstSize) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(clrstr);
  for (std::size_t i = 0; i < n; i += 3) {
    const std::size_t left = n - i;
    encodeblock(in + i, b64dst, static_cast<int>(left < 3 ? left : 3));
  }
  return true;
}
