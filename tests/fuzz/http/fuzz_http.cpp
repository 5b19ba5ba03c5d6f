// HTTP requests to the board's web server (tests/fuzz/support/
// net_harness.h): the image's HTTP server with the web application's
// callbacks and the demo page image in the EEPROM, a browser's connection
// to port 80, and each record of an input the data of one segment on it,
// so that a request arrives in the pieces the fuzzer cuts it into, down to
// a byte a segment. The peer acknowledges what the board sends after every
// record; once the board has closed, the next record opens a new
// connection. At the end the peer sends its FIN and waits a little for
// the board's answer to end, then aborts what is left.
//
// Besides what every frame the board sends must be, each connection's
// answer is a well formed response: nothing before a request byte, a
// status line "HTTP/1.1 NNN text" of a status the server has, header lines
// of printable text ending in an empty line, "Connection: close", nothing
// after the board's FIN; a protected page's content only to a request that
// carried the login. Once the connections are gone every server record is
// idle with its socket listening, every image-reader handle is free and
// the guard bytes behind the records' buffers are untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "rondelk/app_settings.h"
#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "system/sys_board.h"
#include "system/sys_debug.h"
#include "system/sys_userio.h"
#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/http_private.h"
#include "tcpip/transport/tcp.h"
#include "tcpip/transport/tcp_private.h"
#include "tcpip/transport/tcp_wire.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_harness.h"

namespace {

using fuzznet::Bytes;

constexpr std::uint16_t kServerPort = 80;
constexpr std::uint16_t kFirstPort = 40000;
constexpr std::uint32_t kPeerIsn = 0x70000000u;
constexpr std::uint16_t kPeerWindow = 8192;
constexpr std::uint16_t kPeerMss = 1460;
constexpr std::size_t kMaxSegment = 1400;
// An acknowledgement may draw the board's own and its window updates
// (after the server's reads; an emptied receive buffer always announces
// itself), then its 512-byte transmit buffer in segments, and its FIN.
constexpr std::size_t kAnswersPerAck = 8;
// Rounds of acknowledgements after a record, and after the peer's FIN.
constexpr int kAckRounds = 8;
constexpr int kCloseRounds = 16;
constexpr int kFinWait2Steps = 12;  // of 500 ms
// "admin:pelogarth", the default login, as a browser sends it.
constexpr char kLogin[] = "YWRtaW46cGVsb2dhcnRo";
// Text only the protected pages of the demo image carry.
constexpr const char* kProtectedText[] = {"<h1>Network configuration</h1>", "The board is restarting."};
// The statuses the server answers with.
constexpr int kStatuses[] = {200, 302, 304, 400, 401, 403, 404, 414, 500, 501};

// Made for each input and gone before it ends (it detaches from the SPI
// bus, which a static destroyed at exit could outlive).
std::optional<sim::Eeprom> chip;
std::vector<std::uint8_t> image;

// The peer's side of one connection.
struct Connection {
  std::uint16_t port = kFirstPort;
  std::uint32_t peerNext = kPeerIsn;  // the peer's next sequence number
  std::uint32_t boardNext = 0;        // the board's next, as far as it has sent in order
  std::uint32_t acked = 0;            // what the peer last acknowledged
  bool open = false;                  // handshake done, not yet reset or finished
  bool boardFin = false;              // the board's FIN has come
  bool peerFin = false;
  bool reset = false;                 // the board reset it
  std::string sent;                   // what the peer sent on it
  std::string answer;                 // what the board sent, in order
};

Connection conn;
std::uint16_t nextPort = kFirstPort;
bool following = false;  // from the scene's set-up to its tear-down

using fuzznet::ViewOf;

bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

Bytes Segment(std::uint8_t flags, const std::uint8_t* data = nullptr, std::size_t len = 0, bool mss = false) {
  Bytes tcp(tcp_wire::kMinSize);
  TCP_HEADER h{};
  h.SourcePort = conn.port;
  h.DestPort = kServerPort;
  h.SeqNumber = conn.peerNext;
  h.AckNumber = (flags & TCP_ACK) != 0 ? conn.boardNext : 0;
  h.DataOffset = tcp_wire::DataOffsetFor(tcp_wire::kMinSize + (mss ? tcp_wire::kOptionMssLength : 0));
  h.Flags = flags;
  h.Window = kPeerWindow;
  (void)tcp_wire::Emit(h, tcpip_wire::MutView(tcp.data(), static_cast<std::uint32_t>(tcp.size())));
  if (mss) {
    tcp.insert(tcp.end(), {tcp_wire::kOptionMss, tcp_wire::kOptionMssLength,
                           static_cast<std::uint8_t>(kPeerMss >> 8), static_cast<std::uint8_t>(kPeerMss)});
  }
  if (len != 0) tcp.insert(tcp.end(), data, data + len);
  if ((flags & TCP_ACK) != 0) conn.acked = conn.boardNext;
  Bytes f = fuzznet::EthFrame(fuzznet::Interface()->netMACAddr, fuzznet::kPeerMac, TCPIP_ETHER_TYPE_IPV4,
                              fuzznet::Ipv4Packet(IPV4_PROTOCOL_TCP, tcp));
  fuzznet::FixChecksums(f);
  return f;
}

// What the board sends on the connection: its data in order, its FIN, its
// reset.
void Observe(const Bytes& sent) {
  if (!following) return;
  const eth_wire::Header eth(ViewOf(sent));
  const ipv4_wire::Header ip(eth.Payload());
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || ip.Protocol() != IPV4_PROTOCOL_TCP) return;
  const tcpip_wire::View seg = ip.Payload();
  const tcp_wire::Header h(seg);
  if (h.SourcePort() != kServerPort || h.DestPort() != conn.port) return;
  const std::uint8_t f = h.Flags();
  if ((f & TCP_RST) != 0) {
    conn.reset = true;
    conn.open = false;
    return;
  }
  // What the board did not take (its window was full) is given up: the
  // next segment goes on from what it acknowledged, so that the stream
  // stays within its window and a reset is at its next number.
  if ((f & TCP_ACK) != 0 && After(conn.peerNext, h.AckNumber())) conn.peerNext = h.AckNumber();
  const tcpip_wire::View data = seg.From(h.HeaderLength());
  if ((f & TCP_SYN) != 0) {
    conn.boardNext = h.SeqNumber() + 1;
    return;
  }
  // Only what continues the stream in order; a retransmission is skipped.
  if (h.SeqNumber() != conn.boardNext) return;
  if (data.Length() != 0) {
    FUZZ_CHECK(!conn.boardFin, "%u bytes after the board's FIN", data.Length());
    FUZZ_CHECK(!conn.sent.empty(), "the board answered before any request byte came");
    conn.answer.append(reinterpret_cast<const char*>(data.Data()), data.Length());
  }
  conn.boardNext += data.Length();
  if ((f & TCP_FIN) != 0) {
    conn.boardNext += 1;
    conn.boardFin = true;
  }
}

bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Whether the login is among what the peer sent. The server's decoder
// skips every character outside the Base64 alphabet (CR LF and '='
// among them), so they are skipped here too.
bool CarriesLogin(const std::string& sent) {
  std::string alphabet;
  for (char c : sent) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
      alphabet.push_back(c);
    }
  }
  return alphabet.find(kLogin) != std::string::npos;
}

// The answer of a connection that is over.
void CheckAnswer() {
  const std::string& a = conn.answer;
  if (a.empty()) return;
  const std::size_t lineEnd = a.find("\r\n");
  FUZZ_CHECK(lineEnd != std::string::npos, "an answer without a status line: %.40s", a.c_str());
  const std::string status = a.substr(0, lineEnd);
  FUZZ_CHECK(status.size() > 13 && status.compare(0, 9, "HTTP/1.1 ") == 0 && status[12] == ' ' &&
                 Printable(status),
             "the status line \"%s\"", status.c_str());
  const int code = std::atoi(status.substr(9, 3).c_str());
  FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), code) != std::end(kStatuses),
             "the status %d", code);
  const std::size_t headEnd = a.find("\r\n\r\n");
  // A reset, or an abort at the end of the input, may cut the answer
  // short; a board that closed by itself sent the whole head.
  if (headEnd == std::string::npos) {
    FUZZ_CHECK(!conn.boardFin || conn.reset, "the board closed before the end of its header lines");
    return;
  }
  bool close = false;
  for (std::size_t at = lineEnd + 2; at < headEnd + 2;) {
    const std::size_t end = a.find("\r\n", at);
    const std::string line = a.substr(at, end - at);
    const std::size_t colon = line.find(": ");
    FUZZ_CHECK(colon != std::string::npos && colon != 0 && Printable(line), "the header line \"%s\"",
               line.c_str());
    close = close || line == "Connection: close";
    at = end + 2;
  }
  FUZZ_CHECK(close, "an answer without \"Connection: close\"");
  if (code == 200 && !CarriesLogin(conn.sent)) {
    for (const char* t : kProtectedText) {
      FUZZ_CHECK(a.find(t, headEnd) == std::string::npos, "a protected page (\"%s\") to a request without the login",
                 t);
    }
  }
}

// The handshake of a new connection from the next port.
void Connect() {
  conn = Connection{};
  conn.port = nextPort;
  nextPort = static_cast<std::uint16_t>(nextPort == 65000 ? kFirstPort : nextPort + 1);
  (void)fuzznet::Exchange(Segment(TCP_SYN, nullptr, 0, true));
  conn.peerNext += 1;
  if (conn.reset || conn.boardNext == 0) return;  // no record free: the listener is busy
  (void)fuzznet::Exchange(Segment(TCP_ACK));
  conn.open = true;
}

// Acknowledges what the board sent until it sends no more.
void AckRounds(int rounds) {
  for (int i = 0; i < rounds && conn.open && conn.acked != conn.boardNext; ++i) {
    (void)fuzznet::Exchange(Segment(TCP_ACK));
    (void)fuzznet::RunFor(10);
  }
}

// The server's socket of the connection, if it has one.
const TCB_STUB* ServerSocket() {
  for (int i = 0; i < httpConnNo; ++i) {
    const TCB_STUB* s = _TcpSocketChk(httpConnCtrl[i].socket);
    if (s != nullptr && s->smState != TCP_LISTEN && s->remotePort == conn.port) return s;
  }
  return nullptr;
}

// Ends the connection: the peer's FIN after the board's, or the peer's
// FIN and a little time for the board's, then a reset for what is left.
void Finish() {
  if (conn.open && !conn.peerFin) {
    // From where the board's receiving stands (what a full window did not
    // take is not sent again).
    const TCB_STUB* s = ServerSocket();
    if (s != nullptr) conn.peerNext = s->RemoteSEQ;
    (void)fuzznet::Exchange(Segment(TCP_FIN | TCP_ACK));
    conn.peerNext += 1;
    conn.peerFin = true;
  }
  for (int i = 0; i < kCloseRounds && conn.open && !conn.boardFin; ++i) {
    AckRounds(1);
    (void)fuzznet::RunFor(50);
  }
  if (conn.open && conn.boardFin) (void)fuzznet::Exchange(Segment(TCP_ACK));
  if (conn.open && !conn.boardFin) {
    // At the number the board expects next (RFC 5961: any other draws
    // only a challenge), as a peer that knows what it sent would.
    const TCB_STUB* s = ServerSocket();
    if (s != nullptr) conn.peerNext = s->RemoteSEQ;
    (void)fuzznet::Exchange(Segment(TCP_RST | TCP_ACK));
    conn.reset = true;
  }
  conn.open = false;
  CheckAnswer();
}

Bytes Wrap(const std::uint8_t* bytes, std::size_t len) {
  if (!conn.open || conn.boardFin) {
    Finish();
    Connect();
  }
  const std::size_t n = std::min(len, kMaxSegment);
  Bytes f = Segment(TCP_ACK | TCP_PSH, bytes, n);
  conn.sent.append(reinterpret_cast<const char*>(bytes), n);
  conn.peerNext += static_cast<std::uint32_t>(n);
  return f;
}

void Check() { AckRounds(kAckRounds); }

unsigned OpenHandles();

void Start(bool display) {
  if (image.empty()) {
    std::ifstream in(SM_DEMO_NVPK, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    FUZZ_CHECK(!image.empty() && image.size() <= sim::Eeprom::kImageSizeEthernet, "the demo page image %s",
               SM_DEMO_NVPK);
  }
  chip.emplace();
  chip->SetCycleTime(0);
  FUZZ_CHECK(chip->Program(sim::Eeprom::kImageOffsetEthernet, image.data(), image.size(), nullptr),
             "the page image was not programmed");
  fuzzboard::MustReturn("the page image's start", [] {
    FUZZ_CHECK(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION) == DRV_MEDIA_MODULE_OBJ_READY,
               "the media layer did not start");
    FUZZ_CHECK(NVPKInit(), "the page image did not mount");
    BSP_Initialize();
  });
  if (display) {
    fuzzboard::MustReturn("the display's start",
                          [] { FUZZ_CHECK(_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD), "the display did not start"); });
  }
  // The server's first pass sees its freshly opened sockets.
  (void)fuzznet::RunFor(10);
  FUZZ_CHECK(OpenHandles() == 0, "%u image-reader handles open at the start", OpenHandles());
  following = true;
  nextPort = kFirstPort;
  conn = Connection{};
}

// The display's start waits out its power-up in virtual time, most of an
// input's cost: the scene without it runs twice as many inputs, the one
// with it has the LCD form write to a started display.
void SetUp() { Start(false); }
void SetUpWithDisplay() { Start(true); }

// Read from the reader's table, not by opening files: an upload may have
// replaced or emptied the image. Handles are 1 to NVPK_MAX_HANDLES (the
// reader keeps slot 0 for its own reads).
unsigned OpenHandles() {
  unsigned open = 0;
  for (unsigned h = 1; h <= NVPK_MAX_HANDLES; ++h) {
    open += NVPKGetStartAddr(static_cast<NVPK_HANDLE>(h)) != 0xFFFFFFFFu ? 1 : 0;
  }
  return open;
}

bool AllListening() {
  for (int i = 0; i < httpConnNo; ++i) {
    const TCB_STUB* s = _TcpSocketChk(httpConnCtrl[i].socket);
    if (s == nullptr || s->smState != TCP_LISTEN) return false;
  }
  return true;
}

void TearDown() {
  Finish();
  (void)fuzznet::RunFor(100);
  // A socket whose FIN the peer acknowledged without sending its own
  // waits in FIN-WAIT-2 for it, 5 seconds at most.
  for (int i = 0; i < kFinWait2Steps && !AllListening(); ++i) (void)fuzznet::RunFor(500);
  for (int i = 0; i < httpConnNo; ++i) {
    const TCB_STUB* s = _TcpSocketChk(httpConnCtrl[i].socket);
    FUZZ_CHECK(s != nullptr && s->smState == TCP_LISTEN, "server record %d is not listening again (TCP state %u, %u)",
               i, s != nullptr ? s->smState : 0xFFFFu, httpConnCtrl[i].sm);
    FUZZ_CHECK(httpConnCtrl[i].sm == SM_HTTP_IDLE, "server record %d in state %u", i, httpConnCtrl[i].sm);
    for (unsigned g = 0; g < HTTP_DATA_GUARD_LEN; ++g) {
      FUZZ_CHECK(httpConnCtrl[i].data[httpDataLen + g] == 0, "record %d: guard byte %u written", i, g);
    }
  }
  const unsigned open = OpenHandles();
  FUZZ_CHECK(open == 0, "%u image-reader handles left open", open);
  following = false;
  NVPKDeinit();
  chip.reset();
  APP_SETTINGS_Defaults();
}

constexpr fuzznet::Scene kScenes[] = {
    {"HTTP", fuzznet::kOurAddress, SetUp, nullptr, TearDown, Observe, Wrap, Check, kAnswersPerAck},
    {"HTTP, display started", fuzznet::kOurAddress, SetUpWithDisplay, nullptr, TearDown, Observe, Wrap, Check,
     kAnswersPerAck},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzznet::RunInput(data, size, kScenes, std::size(kScenes), 1000);
  return 0;
}
