// The tracing version of the application tasks (the Ethernet debug image):
// the cloud service by the dotted address of the settings (no DNS), each
// row's header list beginning with its own host line, every step reported
// on the console, and the request and each byte of the reply echoed there.
#include <cstdio>
#include <cstring>

#include "rondelk/app_settings.h"
#include "rondelk/app_tasks.h"
#include "rondelk/app_tasks_private.h"
#include "system/sys_debug.h"

char rondelk_cloudHost[sizeof(HTTP_TRANSACTION_DYNAMIC::host)];
char rondelk_weatherHost[sizeof(HTTP_TRANSACTION_DYNAMIC::host)];
char rondelk_cloudUser[RONDELK_ACCOUNT_FIELD];
char rondelk_cloudPassword[RONDELK_ACCOUNT_FIELD];
char rondelk_cloudPath[sizeof(HTTP_TRANSACTION_DYNAMIC::path)];

namespace {

constexpr char kHostLine[] = "Host: ";

char cloudAddress[sizeof(APP_SETTINGS::cloudAddress)];
char cloudHostLine[HTTP_TRANSACTION_LINE];
char weatherHostLine[HTTP_TRANSACTION_LINE];

constexpr HTTP_TRANSACTION_STATIC HTTP_TRANSACTION_LIST[HTTP_TRANSACTION_COUNT] = {
    {"14", "GET", "http", cloudAddress, "80", rondelk_cloudPath, "HTTP/1.1", rondelk_cloudUser,
     rondelk_cloudPassword,
     {cloudHostLine, "User-Agent: QuintrelHTTPClient/0.1", "Connection: close", ""}, 0, 0},
    {"15", "PUT", "http", cloudAddress, "80", rondelk_cloudPath, "HTTP/1.1", rondelk_cloudUser,
     rondelk_cloudPassword,
     {cloudHostLine, "User-Agent: QuintrelHTTPClient/0.1", "Content-Type: text/xml", "Connection: close",
      ""},
     1, 0},
    {"20", "GET", "http", rondelk_weatherHost, "80", "/forecastrss?w=4118&u=c", "HTTP/1.1", "", "",
     {weatherHostLine, "User-Agent: QuintrelHTTPClient/0.1", "Accept: text/xml", "Connection: close", ""},
     0, 30},
};

// "Host: " and the name; the settings hold no longer name than fits, and
// one that did would be cut, not overrun the line.
void HostLine(char (&line)[HTTP_TRANSACTION_LINE], const char* name) {
  constexpr std::size_t kPrefix = sizeof kHostLine - 1;
  std::size_t n = 0;
  while (n < sizeof line - 1 - kPrefix && name[n] != '\0') ++n;
  std::memcpy(line, kHostLine, kPrefix);
  std::memcpy(line + kPrefix, name, n);
  line[kPrefix + n] = '\0';
}

void Prepare() {
  std::snprintf(cloudAddress, sizeof cloudAddress, "%s", APP_SETTINGS_Get()->cloudAddress);
  HostLine(cloudHostLine, rondelk_cloudHost);
  HostLine(weatherHostLine, rondelk_weatherHost);
}

void Trace(RONDELK_TRACE point, const IPV4_ADDR* address, const char* id) {
  switch (point) {
    case RONDELK_TRACE_DHCP_DONE:
      _SYS_CONSOLE_MESSAGE("\r\nDHCP process complete...beginning DNS process...\r\n");
      break;
    case RONDELK_TRACE_DNS_BEGUN: _SYS_CONSOLE_MESSAGE("Resolving DNS name..."); break;
    case RONDELK_TRACE_DNS_FAILED: _SYS_CONSOLE_MESSAGE("Rondelk: DNS name resolving failed...\r\n"); break;
    case RONDELK_TRACE_DNS_ABANDONED: _SYS_CONSOLE_MESSAGE("CONN fail (DNS)\r\n"); break;
    case RONDELK_TRACE_DNS_RESOLVED:
      if (address != nullptr) {
        _SYS_CONSOLE_PRINT("DNS Resolved!...creating TCP Socket to %d.%d.%d.%d\r\n", address->v[0],
                           address->v[1], address->v[2], address->v[3]);
      }
      break;
    case RONDELK_TRACE_SOCKET_OPENED:
      _SYS_CONSOLE_MESSAGE("Client socket created...waiting for server to accept\r\n");
      break;
    case RONDELK_TRACE_CONNECTED: _SYS_CONSOLE_MESSAGE("Server accepted our connection!\r\n"); break;
    case RONDELK_TRACE_CONNECT_TIMEOUT:
      _SYS_CONSOLE_PRINT("HTTP Transaction id %s: Failed connecting to the remote server\r\n",
                         id != nullptr ? id : "");
      break;
  }
}

void EchoText(const char* text) { _SYS_CONSOLE_MESSAGE(text); }

void EchoByte(std::uint8_t byte) { _SYS_CONSOLE_PUTC(static_cast<char>(byte)); }

}  // namespace

// "Host: " and the name fill a header line of the working copy.
const std::size_t RONDELK_HOST_NAME_MAX = HTTP_TRANSACTION_LINE - 1 - (sizeof kHostLine - 1);
static_assert(HTTP_TRANSACTION_LINE - 1 - (sizeof kHostLine - 1) == 57);

constinit const RONDELK_VERSION rondelk_version = {
    HTTP_TRANSACTION_LIST, false, Prepare, Trace, EchoText, EchoByte,
};
