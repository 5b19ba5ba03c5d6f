/*
 * Registers a control-socket command that answers with one name=count pair for each TCP drop
 * reason, separated by spaces, reading the counts when the command is run.
 */
#include "tests/system/tcp_lab/tcp_lab_glue.h"

#include <string>

#include "tcpip/transport/tcp.h"

namespace tcplab {
namespace {

struct TcpDrop {
  const char* name;
  TCP_RX_DROP reason;
};
constexpr TcpDrop kTcpDrops[] = {
    {"tcp_short", TCP_DROP_SHORT},
    {"tcp_address", TCP_DROP_ADDRESS},
    {"tcp_checksum", TCP_DROP_CHECKSUM},
    {"tcp_data_offset", TCP_DROP_DATA_OFFSET},
    {"tcp_no_socket", TCP_DROP_NO_SOCKET},
    {"tcp_no_packet", TCP_DROP_NO_PACKET},
};
// Compares only the number of rows, so a reason listed twice in place of another would still
// compile.
static_assert(sizeof kTcpDrops / sizeof kTcpDrops[0] == TCP_DROP_COUNT, "a name for every TCP drop reason");

}  // namespace

void AddLabDrops(sim::host::ControlServer& server) {
  server.AddCommand("drops", "drops", [](const std::vector<std::string>&, std::string* reply) {
    for (const TcpDrop& d : kTcpDrops) {
      if (!reply->empty()) *reply += ' ';
      *reply += std::string(d.name) + "=" + std::to_string(TCPDropCount(d.reason));
    }
    return true;
  });
}

}  // namespace tcplab
