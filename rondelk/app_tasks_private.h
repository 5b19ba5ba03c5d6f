// What the state machine of the application tasks (app_tasks.cpp) shares
// with its two versions (app_tasks_production.cpp, app_tasks_debug.cpp):
// the transaction records, the texts taken from the settings, and the
// version record through which a version gives its table of transactions
// and its console trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"

// ---- The machine ---------------------------------------------------------------------

// The states of the machine, in the order a transaction passes them.
enum RONDELK_SM : std::uint8_t {
  SM_IDLE = 0,
  SM_INIT = 1,
  SM_HTTPC_TRANSACTION_DISPATCH = 2,
  SM_RESOURCE_UPDATE = 3,
  SM_HTTPC_TRANSACTION_CONFIG = 4,
  SM_CONNECT_SERVER_WAIT_ASSOCIATE = 5,
  SM_CONNECT_SERVER_WAIT_DHCP = 6,
  SM_CONNECT_SERVER_BEGIN_DNS = 7,
  SM_CONNECT_SERVER_WAIT_DNS = 8,
  SM_CONNECT_SERVER_OPEN_SOCKET = 9,
  SM_CONNECT_SERVER_WAIT_CONNECT = 10,
  SM_HTTPC_TRANSACTION_SEND = 11,
  SM_HTTPC_TRANSACTION_RECEIVE = 12,
  SM_HTTPC_TRANSACTION_CLEANUP = 13,
  SM_DISPATCH_RESPONSE_HANDLER = 14,
};

// ---- Transactions --------------------------------------------------------------------

inline constexpr std::uint32_t HTTP_TRANSACTION_COUNT = 3;
inline constexpr std::size_t HTTP_TRANSACTION_STATIC_HEADERS = 8;
inline constexpr std::size_t HTTP_TRANSACTION_HEADERS = 10;
inline constexpr std::size_t HTTP_TRANSACTION_LINE = 64;  // a header line with its NUL

// The rows of the rotation, in the order of httpTransactionIndex.
enum HTTP_TRANSACTION_ROW : std::uint8_t {
  HTTP_ROW_CLOUD_READ = 0,   // GET the record back, toggle the LEDs
  HTTP_ROW_CLOUD_STORE = 1,  // PUT the board's state
  HTTP_ROW_WEATHER = 2,      // GET the forecast, show the temperature
};

// One transaction as its template table gives it.
struct HTTP_TRANSACTION_STATIC {
  const char* id;
  const char* method;
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
  const char* version;
  const char* username;  // empty: no Authorization header
  const char* password;
  // The first empty text ends the list.
  const char* headers[HTTP_TRANSACTION_STATIC_HEADERS];
  int entity_body;              // the request carries the board record as its body
  std::uint32_t dispatch_delay;  // seconds that must pass between two of these
};

// The working copy of the transaction at hand. Every value copied into it
// fits its field with the terminator (the settings are validated against
// these sizes when they load).
struct HTTP_TRANSACTION_DYNAMIC {
  char id[8];
  char method[8];
  char scheme[8];
  char host[64];
  char port[8];
  char path[64];
  char version[16];
  char username[64];
  char password[64];
  // The template's lines, then Content-Length and Authorization, then an
  // empty line that ends the list.
  char headers[HTTP_TRANSACTION_HEADERS][HTTP_TRANSACTION_LINE];
  char entity_body[256];
};
static_assert(sizeof(HTTP_TRANSACTION_DYNAMIC) == 3 * 8 + 64 + 8 + 64 + 16 + 2 * 64 + 10 * 64 + 256);

// The board's state as the cloud record carries it.
struct RONDELK_WEBAPI_RESOURCE_BOARD {
  char collection[16];
  char board[16];
  char username[16];
  char password[16];
  char macaddr[16];
  std::uint32_t pot;
  std::uint32_t leds;
  std::uint32_t buttons;
  std::uint32_t ledtoggle;
  std::uint32_t status;
};
static_assert(sizeof(RONDELK_WEBAPI_RESOURCE_BOARD) == 5 * 16 + 5 * 4);

// ---- Texts from the settings ------------------------------------------------------
// Copied from the settings record by rondelk_init, so that the template
// tables can point at them. Each version defines them beside its table.

inline constexpr std::size_t RONDELK_ACCOUNT_FIELD = sizeof(RONDELK_WEBAPI_RESOURCE_BOARD::username);

extern char rondelk_cloudHost[sizeof(HTTP_TRANSACTION_DYNAMIC::host)];
extern char rondelk_weatherHost[sizeof(HTTP_TRANSACTION_DYNAMIC::host)];
extern char rondelk_cloudUser[RONDELK_ACCOUNT_FIELD];
extern char rondelk_cloudPassword[RONDELK_ACCOUNT_FIELD];
// "/xml/" followed by the account's user name, the collection and the
// board, each ended by "/".
extern char rondelk_cloudPath[sizeof(HTTP_TRANSACTION_DYNAMIC::path)];

// ---- The version ------------------------------------------------------------------

// What the tracing version reports on the console.
enum RONDELK_TRACE : std::uint8_t {
  RONDELK_TRACE_DHCP_DONE = 0,     // leaving the wait for the DHCP lease
  RONDELK_TRACE_DNS_BEGUN,         // the DNS client let us in
  RONDELK_TRACE_DNS_FAILED,        // a resolution failed
  RONDELK_TRACE_DNS_ABANDONED,     // ... and it was the failure that gives up
  RONDELK_TRACE_DNS_RESOLVED,      // address: the service's
  RONDELK_TRACE_SOCKET_OPENED,     // the client socket is opened
  RONDELK_TRACE_CONNECTED,         // the service accepted the connection
  RONDELK_TRACE_CONNECT_TIMEOUT,   // id: the transaction's
};

struct RONDELK_VERSION {
  // The template table, HTTP_TRANSACTION_COUNT rows.
  const HTTP_TRANSACTION_STATIC* transactions;
  // True: the send step writes "Host: %s\r\n" with the row's host; false:
  // each row's header list begins with its own host line.
  bool sendHostLine;
  // Fills the version's own texts from the settings (after the shared
  // ones); none: it has none.
  void (*prepare)();
  // Reports a step; `address` is given with RONDELK_TRACE_DNS_RESOLVED,
  // `id` with RONDELK_TRACE_CONNECT_TIMEOUT. None: nothing is reported.
  void (*trace)(RONDELK_TRACE point, const IPV4_ADDR* address, const char* id);
  // Echoes a text of the request as it is written, and a byte of the reply
  // as it is stored. None: no echo.
  void (*echoText)(const char* text);
  void (*echoByte)(std::uint8_t byte);
};

// Defined by the version the image links.
extern const RONDELK_VERSION rondelk_version;

// ---- For tests ------------------------------------------------------------------------
// The machine's state, and the whole module back to its state after a reset
// (a test's board reset does not re-initialise the firmware's statics).
[[nodiscard]] RONDELK_SM RONDELK_TasksState();
void RONDELK_TasksReset();
