#include "sim/net/pcap.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sim/core/sim.h"
#include "sim/core/wire.h"

namespace sim::net {
namespace {

constexpr std::uint32_t kMagicMicros = 0xA1B2C3D4u;
constexpr std::uint16_t kVersionMajor = 2;
constexpr std::uint16_t kVersionMinor = 4;
constexpr std::uint32_t kSnapLen = 65535;
constexpr std::uint32_t kLinkTypeEthernet = 1;
constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = 16;
constexpr std::size_t kMaxFrame = 65535;

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Wall-clock time of the frame: the host's clock in live time; in virtual
// time the moment the run began plus the board's time, so a capture of a
// test keeps the board's spacing of frames.
timespec FrameTime() {
  static const timespec start = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }();
  timespec ts{};
  if (sim::GetTimeMode() == sim::TimeMode::kLive) {
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }
  const sim::Nanos ns = sim::Now() + static_cast<sim::Nanos>(start.tv_nsec);
  ts.tv_sec = start.tv_sec + static_cast<time_t>(ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  return ts;
}

}  // namespace

PcapRecorder* PcapRecorder::Create(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = "pcap: " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::uint8_t h[kFileHeaderSize] = {};
  Put32(h + 0, kMagicMicros);
  Put16(h + 4, kVersionMajor);
  Put16(h + 6, kVersionMinor);
  Put32(h + 16, kSnapLen);
  Put32(h + 20, kLinkTypeEthernet);
  if (!WriteAll(fd, h, sizeof h)) {
    if (error != nullptr) *error = "pcap: " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return new PcapRecorder(fd);
}

PcapRecorder* PcapRecorder::Adopt(int fd) { return new PcapRecorder(fd); }

PcapRecorder::PcapRecorder(int fd) : fd_(fd) {
  recorder_ = wire::AddRecorder(
      [this](wire::Direction, const std::uint8_t* frame, std::size_t len) { Record(frame, len); });
}

PcapRecorder::~PcapRecorder() {
  wire::RemoveRecorder(recorder_);
  ::close(fd_);
}

void PcapRecorder::Record(const unsigned char* frame, std::size_t len) {
  if (len > kMaxFrame) len = kMaxFrame;
  const timespec ts = FrameTime();
  std::uint8_t rec[kRecordHeaderSize + kMaxFrame];
  Put32(rec + 0, static_cast<std::uint32_t>(ts.tv_sec));
  Put32(rec + 4, static_cast<std::uint32_t>(ts.tv_nsec / 1000));
  Put32(rec + 8, static_cast<std::uint32_t>(len));
  Put32(rec + 12, static_cast<std::uint32_t>(len));
  std::memcpy(rec + kRecordHeaderSize, frame, len);
  // One write per record: a capture cut short by a kill still ends on a
  // whole record most of the time, and nothing waits in a buffer.
  if (WriteAll(fd_, rec, kRecordHeaderSize + len)) ++frames_;
}

}  // namespace sim::net
