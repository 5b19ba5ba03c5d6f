// tcp_lab: a firmware image for the system tests only, never one of the
// product images. It starts the board and the stack as the product does
// (same network table, settings and driver) and puts small services on
// TCP for the Linux peers of the tests:
//   echo (7, four listeners): every byte back;
//   discard (9, two listeners): bytes dropped; at the end of each
//     connection the console shows "discard: N bytes sha1 HEX";
//   qotd (17): a line, then the board closes (as the web server does);
//   chargen (19): the RFC 864 lines until the peer goes;
// and a client, driven from the console: "connect A.B.C.D PORT" opens it,
// and it echoes what the server sends; "disconnect", "close", "status";
// "stats" counts the connections served and the stack heap's free bytes.
// State changes of the client are reported as "client: connected",
// "client: closed".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/hashes.h"
#include "platform/vrx.h"
#include "rondelk/app_config.h"
#include "rondelk/app_settings.h"
#include "system/sys_command.h"
#include "system/sys_debug.h"
#include "system/sys_init.h"
#include "tcpip/core/tcpip_stack.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tcpip/services/http.h"
#include "tcpip/transport/tcp.h"

namespace {

constexpr TCP_PORT kEchoPort = 7;
constexpr TCP_PORT kDiscardPort = 9;
constexpr TCP_PORT kQotdPort = 17;
constexpr TCP_PORT kChargenPort = 19;
constexpr int kEchoListeners = 4;
constexpr int kDiscardListeners = 2;
constexpr char kQuote[] = "Segments come in order here, or they come again.\r\n";
// RFC 864: lines of 72 of the 95 printing characters, each line starting
// one character further on.
constexpr int kChargenLine = 72;
constexpr int kChargenChars = 95;

// The product's tables with more TCP sockets: the services and the client
// need nine of them.
constexpr TCP_MODULE_CONFIG kLabTcpConfig = {10, 512, 512};
TCPIP_STACK_MODULE_CONFIG labModules[16];
// The lab serves no web pages: the server gets no records, so no sockets.
constexpr HTTP_MODULE_CONFIG kLabNoHttp = {0, 100, 0, 0, 0};

struct Echo {
  TCP_SOCKET h;
  bool connected;
};
struct Discard {
  TCP_SOCKET h;
  bool connected;
  std::uint32_t bytes;
  HASH_SUM sum;
};
struct Chargen {
  TCP_SOCKET h;
  bool connected;
  std::uint32_t line;
  int column;  // 0..71 characters, 72 and 73 the line end
};
struct Qotd {
  TCP_SOCKET h;
  bool answered;
};
struct Client {
  TCP_SOCKET h = TCP_SOCKET_INVALID;
  bool connected = false;
};

Echo echoes[kEchoListeners];
Discard discards[kDiscardListeners];
Chargen chargen;
Qotd qotd;
Client client;
std::uint32_t served[4];  // echo, discard, qotd, chargen
bool reportedAddress = false;

TCP_SOCKET Listen(TCP_PORT port) {
  const TCP_SOCKET h = TCPOpenServer(IP_ADDRESS_TYPE_ANY, port, nullptr);
  if (h == TCP_SOCKET_INVALID) _SYS_CONSOLE_PRINT("tcp_lab: no socket for port %u\r\n", port);
  (void)TCPWasReset(h);
  return h;
}

// Moves what the peer sent back to it, as far as the transmit FIFO takes.
void Reflect(TCP_SOCKET h) {
  std::uint8_t buf[128];
  for (;;) {
    std::uint16_t n = TCPIsGetReady(h);
    const std::uint16_t room = TCPIsPutReady(h);
    if (n > room) n = room;
    if (n > sizeof buf) n = sizeof buf;
    if (n == 0) return;
    n = TCPGetArray(h, buf, n);
    (void)TCPPutArray(h, buf, n);
  }
}

void EchoTask(Echo& e) {
  const bool now = TCPIsConnected(e.h);
  if (now && !e.connected) ++served[0];
  e.connected = now;
  if (now) Reflect(e.h);
}

void DiscardReport(Discard& d) {
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  SHA1Calculate(&d.sum, digest);
  char hex[2 * SHA1_DIGEST_SIZE + 1];
  for (unsigned i = 0; i < SHA1_DIGEST_SIZE; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  _SYS_CONSOLE_PRINT("discard: %lu bytes sha1 %s\r\n", static_cast<unsigned long>(d.bytes), hex);
}

void DiscardTask(Discard& d) {
  const bool now = TCPIsConnected(d.h);
  if (now && !d.connected) {
    ++served[1];
    d.bytes = 0;
    SHA1Initialize(&d.sum);
  }
  std::uint8_t buf[128];
  while (std::uint16_t n = TCPGetArray(d.h, buf, sizeof buf)) {
    SHA1AddData(&d.sum, buf, n);
    d.bytes += n;
  }
  if (d.connected && !now) DiscardReport(d);
  d.connected = now;
}

void QotdTask(Qotd& q) {
  if (TCPWasReset(q.h)) q.answered = false;
  if (!q.answered && TCPIsConnected(q.h) && TCPIsPutReady(q.h) >= sizeof kQuote - 1) {
    ++served[2];
    (void)TCPPutString(q.h, reinterpret_cast<const std::uint8_t*>(kQuote));
    (void)TCPDisconnect(q.h);
    q.answered = true;
  }
  (void)TCPDiscard(q.h);
}

void ChargenTask(Chargen& c) {
  const bool now = TCPIsConnected(c.h);
  if (now && !c.connected) {
    ++served[3];
    c.line = 0;
    c.column = 0;
  }
  c.connected = now;
  (void)TCPDiscard(c.h);
  if (!now) return;
  std::uint8_t buf[128];
  for (;;) {
    std::uint16_t room = TCPIsPutReady(c.h);
    if (room > sizeof buf) room = sizeof buf;
    if (room == 0) return;
    for (std::uint16_t i = 0; i < room; ++i) {
      if (c.column < kChargenLine) {
        buf[i] = static_cast<std::uint8_t>(' ' + (c.line + static_cast<std::uint32_t>(c.column)) % kChargenChars);
        ++c.column;
      } else if (c.column == kChargenLine) {
        buf[i] = '\r';
        ++c.column;
      } else {
        buf[i] = '\n';
        c.column = 0;
        ++c.line;
      }
    }
    (void)TCPPutArray(c.h, buf, room);
  }
}

void ClientTask() {
  if (client.h == TCP_SOCKET_INVALID) return;
  const bool now = TCPIsConnected(client.h);
  if (now && !client.connected) _SYS_CONSOLE_MESSAGE("client: connected\r\n");
  client.connected = now;
  if (now) Reflect(client.h);
  // Freed (refused, reset or closed) or ended by the keep-alive: either
  // way the socket has been reset since it opened.
  if (!now && TCPWasReset(client.h)) {
    _SYS_CONSOLE_MESSAGE("client: closed\r\n");
    TCPClose(client.h);
    client.h = TCP_SOCKET_INVALID;
  }
}

void ReportAddress() {
  if (reportedAddress) return;
  const TCPIP_NET_HANDLE net = TCPIP_STACK_IxToNet(0);
  IPV4_ADDR a{};
  a.Val = TCPIP_STACK_NetAddress(net);
  if (a.Val == 0) return;
  reportedAddress = true;
  _SYS_CONSOLE_PRINT("tcp_lab: ready at %u.%u.%u.%u (echo 7, discard 9, qotd 17, chargen 19)\r\n", a.v[0],
                     a.v[1], a.v[2], a.v[3]);
}

// ---- Console commands --------------------------------------------------------------------

void Say(_CMDIO_DEV_NODE* io, const char* text) { io->pCmdApi->msg(io->cmdIoParam, text); }

int CmdConnect(_CMDIO_DEV_NODE* io, int argc, char** argv) {
  IP_MULTI_ADDRESS to{};
  if (argc != 3 || !TCPIP_HELPER_StringToIPAddress(argv[1], &to.v4Add)) {
    Say(io, "usage: connect A.B.C.D PORT\r\n");
    return 0;
  }
  if (client.h != TCP_SOCKET_INVALID) TCPClose(client.h);
  const long port = std::strtol(argv[2], nullptr, 10);
  client.h = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, static_cast<TCP_PORT>(port), &to);
  client.connected = false;
  (void)TCPWasReset(client.h);
  Say(io, client.h == TCP_SOCKET_INVALID ? "client: no socket\r\n" : "client: connecting\r\n");
  if (client.h == TCP_SOCKET_INVALID) return 0;
  return 1;
}

int CmdDisconnect(_CMDIO_DEV_NODE* io, int, char**) {
  Say(io, client.h != TCP_SOCKET_INVALID && TCPDisconnect(client.h) ? "client: disconnecting\r\n"
                                                                      : "client: none\r\n");
  return 1;
}

int CmdClose(_CMDIO_DEV_NODE* io, int, char**) {
  if (client.h != TCP_SOCKET_INVALID) TCPClose(client.h);
  client.h = TCP_SOCKET_INVALID;
  client.connected = false;
  Say(io, "client: closed\r\n");
  return 1;
}

int CmdStatus(_CMDIO_DEV_NODE* io, int, char**) {
  Say(io, client.h == TCP_SOCKET_INVALID ? "client: none\r\n"
          : TCPIsConnected(client.h)    ? "client: connected\r\n"
                                        : "client: connecting\r\n");
  return 1;
}

int CmdStats(_CMDIO_DEV_NODE* io, int, char**) {
  io->pCmdApi->print(io->cmdIoParam, "stats: echo %lu discard %lu qotd %lu chargen %lu heap %lu\r\n",
                     static_cast<unsigned long>(served[0]), static_cast<unsigned long>(served[1]),
                     static_cast<unsigned long>(served[2]), static_cast<unsigned long>(served[3]),
                     static_cast<unsigned long>(TCPIP_HEAP_FreeSize(_TCPIP_IPV4_MemH())));
  return 1;
}

constexpr _SYS_CMD_DCPT kCommands[] = {
    {"connect", CmdConnect, ": open the client to A.B.C.D PORT"},
    {"disconnect", CmdDisconnect, ": close the client gracefully"},
    {"close", CmdClose, ": close the client"},
    {"status", CmdStatus, ": the client's state"},
    {"stats", CmdStats, ": connections served, free heap"},
};

bool StartServices() {
  for (Echo& e : echoes) e = {Listen(kEchoPort), false};
  for (Discard& d : discards) d = {Listen(kDiscardPort), false, 0, {}};
  qotd = {Listen(kQotdPort), false};
  chargen = {Listen(kChargenPort), false, 0, 0};
  return _SYS_COMMAND_ADDGRP(kCommands, static_cast<int>(std::size(kCommands)), "tcp", ": tcp_lab");
}

}  // namespace

int tcp_lab_main() {
  if (!SYS_Initialize()) return 0;
  _SYS_CONSOLE_MESSAGE("\r\ntcp_lab starts\r\n");
  int n = 0;
  for (int i = 0; i < TCPIP_STACK_MODULE_CONFIG_TBL_COUNT && n < static_cast<int>(std::size(labModules)); ++i) {
    labModules[n] = TCPIP_STACK_MODULE_CONFIG_TBL[i];
    if (labModules[n].moduleId == TCPIP_MODULE_TCP) labModules[n].configData = &kLabTcpConfig;
    if (labModules[n].moduleId == TCPIP_MODULE_HTTP_SERVER) labModules[n].configData = &kLabNoHttp;
    ++n;
  }
  if (!TCPIP_STACK_Init(APP_SETTINGS_NetworkConfig(TCPIP_HOSTS_CONFIGURATION), TCPIP_HOSTS_CONFIGURATION_COUNT,
                        labModules, n)) {
    return 0;
  }
  if (!StartServices()) _SYS_CONSOLE_MESSAGE("tcp_lab: the commands could not be registered\r\n");
  for (;;) {
    SYS_Tasks();
    TCPIP_STACK_Task();
    for (Echo& e : echoes) EchoTask(e);
    for (Discard& d : discards) DiscardTask(d);
    QotdTask(qotd);
    ChargenTask(chargen);
    ClientTask();
    ReportAddress();
    PLAT_Idle();
  }
}
