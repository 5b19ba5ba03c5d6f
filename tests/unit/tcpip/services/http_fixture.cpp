/*
 * Runs the HTTP server on a simulated board against a scripted TCP client. Page files are packed
 * into an image, programmed into the EEPROM model and mounted before the stack starts. Client
 * segments are injected as frames, and stack passes in virtual time let the board react. Its
 * answers pass through a shared backlog that sorts them by client port, so several connections can
 * be interleaved. Each peer carries its own sequence and acknowledgement numbers, which the
 * sending and collecting steps must advance in the order the bytes go over the wire.
 */
#include "tests/unit/tcpip/services/http_fixture.h"

#include <cstring>
#include <memory>
#include <optional>

#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "tcpip/transport/tcp_private.h"

namespace httptest {

namespace {

// Lives from SetUp to TearDown, at file level because the static accessors reach it too. They
// dereference it unchecked, so they may be called only between those two.
std::optional<sim::Eeprom> chip;

// Overwrites n bytes in place, low byte first, and never grows the buffer: 0x1234 with n = 2
// stores 34 12.
void PutLe(Bytes& b, std::size_t at, std::uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::string Le32s(const std::vector<std::uint32_t>& values) {
  std::string s;
  for (std::uint32_t v : values) {
    for (unsigned i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  }
  return s;
}

// In "a~12~b" the opening tilde is at offset 1, which gives the pair (1, 12). The search resumes
// behind the closing tilde, so that one cannot open another marker. An unpaired last tilde is
// ignored, and text that does not start with a number makes std::stoul throw.
std::string IndexOf(const std::string& page) {
  std::vector<std::uint32_t> values;
  for (std::size_t at = page.find('~'); at != std::string::npos;) {
    const std::size_t end = page.find('~', at + 1);
    if (end == std::string::npos) break;
    const std::string name = page.substr(at + 1, end - at - 1);
    values.push_back(static_cast<std::uint32_t>(at));
    values.push_back(name.empty() ? 4u : static_cast<std::uint32_t>(std::stoul(name)));
    at = page.find('~', end + 1);
  }
  return Le32s(values);
}

Bytes BuildImage(const std::vector<File>& files) {
  // A page with variables is followed by its index file, which has no name.
  std::vector<File> entries;
  for (const File& f : files) {
    File page = f;
    const std::string index = f.ownIndex ? f.index : IndexOf(f.content);
    // A test's own index counts even when it is empty, so the page still gets the flag and an
    // index entry behind it.
    if (f.ownIndex || !index.empty()) page.flags |= NVPK_FLAG_HAS_INDEX;
    entries.push_back(page);
    if ((page.flags & NVPK_FLAG_HAS_INDEX) != 0) entries.push_back(File{"", index});
  }
  const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
  // Header, hash table and file records are reserved as zeros first. Names and contents are then
  // appended at their final offsets, which the loop at the end writes back into the records.
  Bytes img(NVPK_HEADER_SIZE + (NVPK_HASH_SIZE + NVPK_FAT_RECORD_SIZE) * n);
  std::memcpy(img.data(), "NVPK\x02\x01", 6);
  PutLe(img, 6, n, 2);
  std::vector<std::uint32_t> nameAt, dataAt;
  for (const File& f : entries) {
    nameAt.push_back(static_cast<std::uint32_t>(img.size()));
    img.insert(img.end(), f.name.begin(), f.name.end());
    // Names are stored with a terminating zero, so an unnamed index file still takes one byte.
    img.push_back(0);
  }
  for (const File& f : entries) {
    dataAt.push_back(static_cast<std::uint32_t>(img.size()));
    img.insert(img.end(), f.content.begin(), f.content.end());
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    // Hashes and records share one order, so entry i of either table describes the same file.
    PutLe(img, NVPK_HEADER_SIZE + NVPK_HASH_SIZE * i, NVPKNameHash(entries[i].name.c_str()), 2);
    const std::size_t r = NVPK_HEADER_SIZE + NVPK_HASH_SIZE * n + NVPK_FAT_RECORD_SIZE * i;
    PutLe(img, r + 0, nameAt[i], 4);
    PutLe(img, r + 4, dataAt[i], 4);
    PutLe(img, r + 8, static_cast<std::uint32_t>(entries[i].content.size()), 4);
    // Bytes 12 to 19 of the record are not written and keep their zeros.
    PutLe(img, r + 20, entries[i].flags, 2);
  }
  return img;
}

// ---- The fixture --------------------------------------------------------------------------------

void HttpTest::SetUp() {
  NetTest::SetUp();
  chip.emplace();
  chip->SetCycleTime(0);
  ASSERT_EQ(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION), DRV_MEDIA_MODULE_OBJ_READY);
  LoadSite(site_);
  modules_[0] = {TCPIP_MODULE_IPV4, nullptr};
  modules_[1] = {TCPIP_MODULE_ICMP, nullptr};
  modules_[2] = {TCPIP_MODULE_ARP, nullptr};
  modules_[3] = {TCPIP_MODULE_TCP, &tcpConfig_};
  modules_[4] = {TCPIP_MODULE_HTTP_SERVER, &httpConfig_};
  // The table must be chosen before Start, so a test that brings its own sets ownModules_ before
  // this SetUp runs.
  moduleConfig_ = ownModules_ != nullptr ? ownModules_ : modules_;
  moduleConfigCount_ = ownModules_ != nullptr ? ownModuleCount_ : 5;
  Start();
  // The server's first pass sees its freshly opened sockets reset.
  Run(10);
}

void HttpTest::TearDown() {
  // Connections a test left open end now, from the client's side; the
  // server's sockets must then all be listening again.
  testmac::script().txReady = true;
  testmac::script().link = true;
  // TCBStubs is null when TCP is not running, and then there is nothing to abort.
  for (std::uint32_t i = 0; i < TcpSockets && TCBStubs != nullptr; ++i) {
    TCB_STUB* s = TCBStubs[i];
    if (s != nullptr && s->smState != TCP_LISTEN && s->Flags.bServer) {
      tcptest::Peer p;
      p.port = s->remotePort;
      // A TCP takes a reset only if its sequence number fits, and the test's own Peer is out of
      // reach here, so the number comes from the board's socket.
      p.seq = s->RemoteSEQ;
      Abort(p);
    }
  }
  Run(100);
  for (int i = 0; i < httpConnNo; ++i) {
    const TCB_STUB* s = _TcpSocketChk(Record(i)->socket);
    EXPECT_TRUE(s != nullptr && s->smState == TCP_LISTEN)
        << "record " << i << " is still connected";
    EXPECT_EQ(Record(i)->sm, SM_HTTP_IDLE) << "record " << i;
  }
  EXPECT_EQ(FreeHandles(), static_cast<int>(NVPK_MAX_HANDLES)) << "image-reader handles left open";
  // The guard bytes behind every data buffer are never written.
  for (int i = 0; i < httpConnNo; ++i) {
    for (unsigned g = 0; g < HTTP_DATA_GUARD_LEN; ++g) {
      EXPECT_EQ(Record(i)->data[httpDataLen + g], 0) << "record " << i << " guard byte " << g;
    }
  }
  (void)testmac::TakeSent();
  backlog_.clear();
  NetTest::TearDown();
  // The reader is shut down before the EEPROM model holding its image is destroyed.
  NVPKDeinit();
  chip.reset();
}

void HttpTest::LoadSite(const std::vector<File>& files) {
  const Bytes img = BuildImage(files);
  ASSERT_LE(img.size(), sim::Eeprom::kImageSizeEthernet);
  ASSERT_TRUE(chip->Program(sim::Eeprom::kImageOffsetEthernet, img.data(), img.size(), nullptr));
  ASSERT_TRUE(NVPKInit());
}

sim::Eeprom& HttpTest::Chip() { return *chip; }

// Reads the model's memory directly, not through the media layer. The range is not checked, so
// offset plus n must stay within the chip's contents.
Bytes HttpTest::Partition(std::size_t n) {
  const std::vector<std::uint8_t>& mem = chip->Contents();
  const auto at = mem.begin() + sim::Eeprom::kImageOffsetEthernet;
  return Bytes(at, at + static_cast<std::ptrdiff_t>(n));
}

// Opens file 0 until the reader refuses, so the count is right only while an image is mounted
// whose file 0 can be opened. All handles are held until the counting is done, as closing one
// early would let it be counted twice.
int HttpTest::FreeHandles() {
  std::vector<NVPK_HANDLE> taken;
  for (unsigned i = 0; i < NVPK_MAX_HANDLES; ++i) {
    const NVPK_HANDLE h = NVPKOpenID(0);
    if (h == NVPK_NO_HANDLE) break;
    taken.push_back(h);
  }
  for (NVPK_HANDLE h : taken) NVPKClose(h);
  return static_cast<int>(taken.size());
}

// Time moves before each pass, and the number of passes rounds up: 10 ms in steps of 5 gives two,
// 11 ms gives three. A step of 0 would never end.
void HttpTest::Run(std::uint64_t ms, std::uint64_t stepMs) {
  for (std::uint64_t t = 0; t < ms; t += stepMs) {
    AdvanceMs(stepMs);
    TCPIP_STACK_Task();
    AppStep();
  }
}

tcptest::Peer HttpTest::NewPeer() {
  tcptest::Peer p;
  p.port = nextPort_++;
  p.boardPort = HTTP_SERVER_PORT;
  // Spaces the connections' sequence numbers 100000 apart, so a segment credited to the wrong
  // connection does not fit by chance. Port 40000 starts at 4000001000; from port 42950 on the
  // product wraps in 32 bits, which is harmless for sequence numbers.
  p.seq = 1000u + 100000u * p.port;
  return p;
}

void HttpTest::Drain() {
  for (const Bytes& f : testmac::TakeSent()) {
    tcptest::Sent s;
    if (tcptest::ParseSent(f, &s)) backlog_.push_back(s);
  }
}

// Segments for other ports go back into the backlog in their original order. Those returned are
// removed, so each segment is seen once.
std::vector<tcptest::Sent> HttpTest::SegmentsFor(std::uint16_t port) {
  Drain();
  std::vector<tcptest::Sent> mine, others;
  for (const tcptest::Sent& s : backlog_) (s.seg.dport == port ? mine : others).push_back(s);
  backlog_.swap(others);
  return mine;
}

bool HttpTest::Connect(tcptest::Peer& p) {
  tcptest::Seg syn = p.Next(TCP_SYN);
  syn.options = tcptest::MssOption(1460);
  Inject(tcptest::SegmentFrame(syn, p.From()));
  // SYN takes up one sequence number, so the first request byte is numbered one higher.
  p.seq += 1;
  for (int i = 0; i < 20; ++i) {
    TCPIP_STACK_Task();
    for (const tcptest::Sent& s : SegmentsFor(p.port)) {
      // The first answer decides: a reset or anything else but SYN with ACK fails at once. Silence
      // fails after 20 passes, 1 ms apart.
      if (s.seg.flags != (TCP_SYN | TCP_ACK)) return false;
      p.ack = s.seg.seq + 1;
      Inject(tcptest::SegmentFrame(p.Next(TCP_ACK), p.From()));
      TCPIP_STACK_Task();
      return true;
    }
    AdvanceMs(1);
  }
  return false;
}

void HttpTest::Send(tcptest::Peer& p, const std::string& data, std::size_t segment) {
  const std::size_t step = segment == 0 ? 1460 : segment;
  for (std::size_t at = 0; at < data.size(); at += step) {
    const std::string piece = data.substr(at, step);
    tcptest::Seg s = p.Next(TCP_ACK | TCP_PSH, Bytes(piece.begin(), piece.end()));
    Inject(tcptest::SegmentFrame(s, p.From()));
    // Advances whether or not the board took the segment, as nothing is retransmitted. With the
    // default step, 3000 bytes go out as 1460, 1460 and 80.
    p.seq += static_cast<std::uint32_t>(piece.size());
    TCPIP_STACK_Task();
    AppStep();
    // The answers stay in the backlog for a later SegmentsFor or Collect.
    Drain();
  }
}

void HttpTest::SendPaced(tcptest::Peer& p, const std::string& data, std::size_t segment) {
  const std::size_t step = segment == 0 ? 1460 : segment;
  // The board's socket of the connection, by the client's port.
  auto room = [&]() -> int {
    for (std::uint32_t i = 0; i < TcpSockets; ++i) {
      const TCB_STUB* s = TCBStubs[i];
      if (s != nullptr && s->smState == TCP_ESTABLISHED && s->remotePort == p.port)
        return TCPGetRxFIFOFree(static_cast<TCP_SOCKET>(i));
    }
    return -1;
  };
  for (std::size_t at = 0; at < data.size(); at += step) {
    const std::string piece = data.substr(at, step);
    int free = room();
    for (int wait = 0; free >= 0 && static_cast<std::size_t>(free) < piece.size(); ++wait) {
      // Gives up after 60000 waits of 1 ms virtual time. A segment larger than the whole FIFO can
      // never fit and ends here, so choose a smaller segment size for it.
      if (wait == 60000) {
        ADD_FAILURE() << "the board took no more of the request after " << at << " bytes";
        return;
      }
      AdvanceMs(1);
      TCPIP_STACK_Task();
      AppStep();
      Drain();
      free = room();
    }
    if (free < 0) return;
    tcptest::Seg s = p.Next(TCP_ACK | TCP_PSH, Bytes(piece.begin(), piece.end()));
    Inject(tcptest::SegmentFrame(s, p.From()));
    p.seq += static_cast<std::uint32_t>(piece.size());
    TCPIP_STACK_Task();
    AppStep();
    Drain();
  }
}

void HttpTest::SendFin(tcptest::Peer& p) {
  Inject(tcptest::SegmentFrame(p.Next(TCP_ACK | TCP_FIN), p.From()));
  p.seq += 1;
  TCPIP_STACK_Task();
}

void HttpTest::Abort(tcptest::Peer& p) {
  Inject(tcptest::SegmentFrame(p.Next(TCP_RST), p.From()));
  TCPIP_STACK_Task();
}

void HttpTest::Collect(tcptest::Peer& p, Reply* r, std::uint64_t ms, bool untilClosed,
                       const Options& o) {
  bool boardFin = false;
  bool ourFinAcked = false;
  std::uint32_t ourFinSeq = 0;
  bool ourFinSent = false;
  std::uint64_t sinceRead = 0;
  const std::uint64_t start = sim::Now() / 1000000u;
  Bytes pendingAck;  // data received but not yet acknowledged (a slow reader)
  // Counts what has arrived beyond p.ack. The next expected number is therefore p.ack + unacked,
  // also while a slow reader holds its acknowledgement back.
  std::uint32_t unacked = 0;
  p.window = o.window;
  for (std::uint64_t t = 0; t < ms; ++t) {
    AdvanceMs(1);
    TCPIP_STACK_Task();
    AppStep();
    bool sendAck = false;
    for (const tcptest::Sent& s : SegmentsFor(p.port)) {
      if ((s.seg.flags & TCP_RST) != 0) {
        r->reset = true;
        return;
      }
      if (ourFinSent && (s.seg.flags & TCP_ACK) != 0 && s.seg.ack == ourFinSeq + 1)
        ourFinAcked = true;
      // A keep-alive probe (one before what we acknowledged) is answered,
      // as the peer's stack would.
      if (s.seg.seq + 1 == p.ack && (s.seg.flags & (TCP_SYN | TCP_FIN)) == 0) sendAck = true;
      // In-order data only; a retransmission of what we have is acknowledged again.
      if (!s.seg.payload.empty()) {
        if (s.seg.seq == p.ack + unacked) {
          r->bytes.append(s.seg.payload.begin(), s.seg.payload.end());
          unacked += static_cast<std::uint32_t>(s.seg.payload.size());
        }
        sendAck = true;
      }
      // Tested after the payload was counted, so a FIN on a data segment fits. With p.ack at 5000
      // and 100 bytes, both sides are 5100; the FIN adds one and the acknowledgement becomes 5101.
      if ((s.seg.flags & TCP_FIN) != 0 && s.seg.seq + s.seg.payload.size() == p.ack + unacked) {
        if (!boardFin) r->msToClose = sim::Now() / 1000000u - start;
        boardFin = true;
        unacked += 1;
        sendAck = true;
      }
    }
    ++sinceRead;
    const bool reading = o.readPauseMs == 0 || sinceRead >= o.readPauseMs;
    // During a read pause nothing is sent. Bytes received meanwhile keep unacked above zero, so
    // one acknowledgement covers them all when the pause ends.
    if ((sendAck || unacked != 0) && reading) {
      p.ack += unacked;
      unacked = 0;
      sinceRead = 0;
      if (boardFin && !ourFinSent) {
        ourFinSeq = p.seq;
        // The client's FIN also carries the acknowledgement of the board's FIN, and ourFinAcked
        // waits for the number just behind it.
        Inject(tcptest::SegmentFrame(p.Next(TCP_ACK | TCP_FIN), p.From()));
        p.seq += 1;
        ourFinSent = true;
      } else {
        Inject(tcptest::SegmentFrame(p.Next(TCP_ACK), p.From()));
      }
    }
    if (untilClosed && ourFinAcked) {
      r->finished = true;
      Run(5);  // the server's next pass sees its socket listening again
      return;
    }
  }
}

// Waits at most 120000 ms of virtual time for the close. On a timeout the reply holds what
// arrived, with finished still false, so a test that needs the close must check that field.
Reply HttpTest::Request(const std::string& request, const Options& o) {
  Reply r;
  tcptest::Peer p = NewPeer();
  p.window = o.window;
  if (!Connect(p)) {
    ADD_FAILURE() << "the board did not accept the connection";
    return r;
  }
  if (o.paced) {
    SendPaced(p, request, o.segment);
  } else {
    Send(p, request, o.segment);
  }
  if (o.closeAfterRequest) SendFin(p);
  Collect(p, &r, 120000, true, o);
  return r;
}

}  // namespace httptest
