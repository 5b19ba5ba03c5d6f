// The fixture of the HTTP server's tests and of the web application's: the
// stack of the network tests (the board in virtual time, the test MAC, the
// shipped module tables, TCP and the HTTP server among them), the EEPROM
// model holding a page image that each test builds for itself, and a
// client that plays the browser's side of a TCP connection through the
// segment injector of the TCP tests.
//
// A test builds its image from files whose dynamic variables are written
// "~N~" (N the variable's number; "~~" is number 4, the variable with the
// empty name): the index file each page needs is made from the markers.
//
// Every test ends with the connections it opened closed, the server's
// sockets listening again, every image-reader handle free and the stack
// heap back at its baseline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tcpip/services/http_private.h"
#include "tests/unit/support/net/net_fixture.h"
#include "tests/unit/tcpip/transport/tcp_fixture.h"

namespace sim {
class Eeprom;
}

namespace httptest {

using nettest::Bytes;

// ---- Page images --------------------------------------------------------------------------------
struct File {
  std::string name;
  std::string content;
  std::uint16_t flags = 0;  // NVPK_FLAG_GZIP; NVPK_FLAG_HAS_INDEX is set for pages with markers
  // A page's index file as stored, when a test needs one the markers would
  // not give (truncated, out of order); otherwise made from the markers.
  bool ownIndex = false;
  std::string index;
};

// The index file of a page: for each "~...~" in order, the offset of its
// opening '~' and the number written between the tildes.
[[nodiscard]] std::string IndexOf(const std::string& page);
// Little-endian 32-bit values as index-file bytes.
[[nodiscard]] std::string Le32s(const std::vector<std::uint32_t>& values);
// The image: a page with markers is followed by its index file (unnamed).
[[nodiscard]] Bytes BuildImage(const std::vector<File>& files);

// ---- Requests -----------------------------------------------------------------------------------
struct Options {
  std::size_t segment = 0;      // the request in segments of this many bytes (0: one)
  std::uint16_t window = 8192;  // the client's receive window
  // Virtual milliseconds between the client's reads (with window it makes
  // a slow reader); 0: it reads everything at once.
  std::uint64_t readPauseMs = 0;
  bool closeAfterRequest = false;  // send FIN right behind the request
  // Send no faster than the board's receive FIFO takes it, as a client's
  // stack does (for requests larger than the FIFO).
  bool paced = false;
};

struct Reply {
  std::string bytes;            // everything the board sent, in order
  bool finished = false;        // the board closed (FIN) and the close completed
  bool reset = false;           // the board answered with RST
  std::uint64_t msToClose = 0;  // virtual time from the request's last byte to the board's FIN
  [[nodiscard]] std::string StatusLine() const { return bytes.substr(0, bytes.find("\r\n")); }
  [[nodiscard]] std::string Body() const {
    const std::size_t at = bytes.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : bytes.substr(at + 4);
  }
  [[nodiscard]] std::string Head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
};

class HttpTest : public nettest::NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Programs the image into the EEPROM's image partition and restarts the
  // image reader on it. The default site is a single index.htm.
  void LoadSite(const std::vector<File>& files);

  // A whole exchange on a new connection: connect, send `request`, read
  // what the board sends (acknowledging it) until it has closed, close.
  Reply Request(const std::string& request, const Options& o = {});
  Reply Get(const std::string& path) { return Request("GET " + path + " HTTP/1.1\r\n\r\n"); }

  // The steps, for tests that interleave connections.
  tcptest::Peer NewPeer();
  // The three-way handshake; false when the board did not take it.
  bool Connect(tcptest::Peer& p);
  // The bytes in segments of `segment` (0: one), each acknowledged.
  void Send(tcptest::Peer& p, const std::string& data, std::size_t segment = 0);
  // The same, each segment only once the board's receive FIFO has room for
  // it (stack passes run meanwhile); stops when the connection is gone.
  void SendPaced(tcptest::Peer& p, const std::string& data, std::size_t segment = 0);
  void SendFin(tcptest::Peer& p);
  // Runs the stack for `ms` of virtual time, acknowledging what the board
  // sends on `p` and collecting it into `r`; stops early once the close is
  // complete when `untilClosed`.
  void Collect(tcptest::Peer& p, Reply* r, std::uint64_t ms, bool untilClosed,
               const Options& o = {});
  // Aborts the connection (RST from the client).
  void Abort(tcptest::Peer& p);
  // Lets `ms` of virtual time pass with stack passes (and the application's
  // step, for the web application's tests).
  void Run(std::uint64_t ms, std::uint64_t stepMs = 5);
  virtual void AppStep() {}

  // The server's records and their image-reader handles.
  [[nodiscard]] static HTTP_CONN* Record(int i) { return &httpConnCtrl[i]; }
  // How many of the reader's 16 handles are free (each is opened, then
  // closed again).
  [[nodiscard]] static int FreeHandles();
  // The EEPROM model behind the media layer, and the first `n` bytes of
  // the image partition as it holds them.
  [[nodiscard]] static sim::Eeprom& Chip();
  [[nodiscard]] static Bytes Partition(std::size_t n);

  TCP_MODULE_CONFIG tcpConfig_ = {6, 512, 512};
  HTTP_MODULE_CONFIG httpConfig_ = {4, 100, 0, 0, 0};
  // A module table to start the stack with instead of the fixture's own
  // (IPv4, ICMP, ARP, TCP and the server with the two records above): an
  // image's, for a test that measures the image.
  const TCPIP_STACK_MODULE_CONFIG* ownModules_ = nullptr;
  int ownModuleCount_ = 0;
  std::vector<File> site_ = {{"index.htm", "<html>home</html>"}};

 private:
  // The board's segments for the connection on `port`, taken from what it
  // has sent; those for other connections wait for theirs.
  std::vector<tcptest::Sent> SegmentsFor(std::uint16_t port);
  // Takes what the board sent (a client that sends many segments reads
  // the board's answers meanwhile, as the test MAC keeps only so many).
  void Drain();

  std::vector<tcptest::Sent> backlog_;
  std::uint16_t nextPort_ = 40000;
  TCPIP_STACK_MODULE_CONFIG modules_[5] = {};
};

}  // namespace httptest
