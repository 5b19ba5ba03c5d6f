/*
 * Models a serial EEPROM as an SPI slave driven by two inputs, chip-select edges and exchanged
 * bytes. The falling edge opens a transaction in Begin, Exchange walks phase_ from command through
 * address to data, and the rising edge reaches End, where WREN, WRDI, WRITE and WRSR take effect.
 * A write cycle is a pair of virtual-time stamps, not a scheduled event: FinishCycleIfDue notices
 * its end when the part is next used and then clears the write-enable latch. Reads are served from
 * the array in memory; the optional host file follows it through WriteBack.
 */
#include "sim/devices/eeprom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/regs/spi.h"
#include "sim/core/pins.h"
#include "sim/devices/spi.h"

namespace sim {

namespace {

enum Command : std::uint8_t {
  kWrsr = 0x01,
  kWrite = 0x02,
  kRead = 0x03,
  kWrdi = 0x04,
  kRdsr = 0x05,
  kWren = 0x06,
};

constexpr std::uint8_t kStatusWip = 0x01;
constexpr std::uint8_t kStatusWel = 0x02;
constexpr unsigned kStatusBpShift = 2;
constexpr std::uint8_t kStatusBpMask = 0x0C;
constexpr std::uint8_t kStatusWpen = 0x80;
// Works as a mask because the size is a power of two: 0x8010 sent becomes 0x0010.
constexpr std::uint32_t kAddressMask = Eeprom::kSize - 1;  // bit 15 ignored
constexpr std::uint8_t kIdle = 0xFF;  // the data-out line floats high

constexpr pins::Port kCsPort = pins::D;
constexpr unsigned kCsBit = 12;

constexpr const char* kWho = "eeprom";

static_assert((Eeprom::kSize & kAddressMask) == 0, "a power of two");

}  // namespace

Eeprom::Eeprom() : mem_(kSize, 0xFF) {
  spi::Attach(kChannel, this);
  pins::SetExternalPullUp(kCsPort, kCsBit, true);
  listener_ = pins::Listen(kCsPort, kCsBit, [this](bool level) { ChipSelect(level); });
  // A line that is already low gives no edge to the listener, so the current level is fed in once
  // by hand.
  ChipSelect(pins::Level(kCsPort, kCsBit));
}

Eeprom::~Eeprom() {
  // Unlisten comes first: dropping the pull-up below may change the pin's level, and that must not
  // call into an object being destroyed.
  pins::Unlisten(listener_);
  spi::Detach(kChannel, this);
  pins::SetExternalPullUp(kCsPort, kCsBit, false);
  if (fd_ >= 0) ::close(fd_);
}

// ---- Backing file -------------------------------------------------------------

bool Eeprom::OpenFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "eeprom: " + path + ": " + why;
    return false;
  };
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Checked before open, so a file of the wrong size or kind is refused untouched.
  if (exists && (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kSize)))
    return fail("holds " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, an EEPROM file holds " +
                std::to_string(kSize));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::vector<std::uint8_t> data(kSize, 0xFF);
  // The buffer starts erased and serves both ways: an existing file overwrites it, a new file is
  // filled from it.
  const ssize_t n = exists ? ::pread(fd, data.data(), kSize, 0) : ::pwrite(fd, data.data(), kSize, 0);
  if (n != static_cast<ssize_t>(kSize)) {
    const std::string why = n < 0 ? std::strerror(errno) : "short transfer";
    ::close(fd);
    return fail(why);
  }
  // The old descriptor, path and contents are replaced only after a full transfer, so a failed
  // call leaves the part as it was.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  mem_ = std::move(data);
  return true;
}

// Both ends are inclusive. Without a file this does nothing, and a failed write is reported while
// the array in memory keeps the new bytes.
void Eeprom::WriteBack(std::uint32_t lo, std::uint32_t hi) {
  if (fd_ < 0 || hi < lo) return;
  const std::size_t len = hi - lo + 1u;
  if (::pwrite(fd_, mem_.data() + lo, len, static_cast<off_t>(lo)) != static_cast<ssize_t>(len))
    Status("eeprom: cannot write %s: %s", path_.c_str(), std::strerror(errno));
}

bool Eeprom::Program(std::uint32_t offset, const std::uint8_t* data, std::size_t len, std::string* error) {
  // Testing len first keeps kSize - len from wrapping. At offset 32760, 8 bytes fit and 9 are
  // refused, since 32760 > 32759.
  if (len > kSize || offset > kSize - len) {
    if (error != nullptr)
      *error = "eeprom: " + std::to_string(len) + " bytes at " + std::to_string(offset) + " do not fit " +
               std::to_string(kSize);
    return false;
  }
  // With offset 0 and no bytes, the inclusive end computed below would wrap to 0xFFFFFFFF.
  if (len == 0) return true;
  std::memcpy(mem_.data() + offset, data, len);
  WriteBack(offset, offset + static_cast<std::uint32_t>(len) - 1u);
  return true;
}

bool Eeprom::ProgramImageFile(const std::string& imagePath, std::uint32_t offset, std::uint32_t limit,
                              std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "page image " + imagePath + ": " + why;
    return false;
  };
  std::FILE* f = std::fopen(imagePath.c_str(), "rb");
  if (f == nullptr) return fail(std::strerror(errno));
  std::vector<std::uint8_t> image;
  std::uint8_t chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    image.insert(image.end(), chunk, chunk + n);
    // Stops reading an oversized file early; the size test after the loop then refuses it.
    if (image.size() > limit) break;
  }
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return fail("read error");
  if (image.size() > limit)
    return fail("larger than the " + std::to_string(limit) + "-byte image partition");
  return Program(offset, image.data(), image.size(), error);
}

void Eeprom::Erase() {
  std::fill(mem_.begin(), mem_.end(), 0xFF);
  WriteBack(0, kSize - 1u);
}

// A stuck part reads busy at once, whereas slowCycle is used only by cycles that start later.
void Eeprom::InjectFault(Fault fault, Nanos slowCycle) {
  fault_ = fault;
  slowCycle_ = slowCycle;
}

// ---- Write cycle -------------------------------------------------------------

bool Eeprom::Busy() const {
  if (fault_ == Fault::kStuckBusy) return true;
  const Nanos now = Now();
  // A board powered on again (time back at 0) finds the cycle long over.
  return cyclePending_ && now < cycleEnd_ && now >= cycleStart_;
}

void Eeprom::FinishCycleIfDue() {
  if (!cyclePending_ || fault_ == Fault::kStuckBusy || Busy()) return;
  cyclePending_ = false;
  wel_ = false;
}

void Eeprom::StartCycle() {
  cyclePending_ = true;
  cycleStart_ = Now();
  cycleEnd_ = cycleStart_ + (fault_ == Fault::kSlowCycle ? slowCycle_ : cycle_);
  // A cycle of zero length is over already, so the latch clears here without waiting for another
  // byte.
  FinishCycleIfDue();
}

bool Eeprom::Protected(std::uint32_t address) const {
  // Without this return, BP 0 would shift by 3 and protect the top 4096 bytes.
  if (blockProtect_ == 0) return false;
  // BP 1: the upper quarter, 2: the upper half, 3: everything.
  const std::uint32_t from = kSize - (kSize >> (3u - blockProtect_));
  // BP 1 gives 32768 - 8192, so protection starts at 0x6000; BP 2 starts at 0x4000.
  return blockProtect_ == 3 || address >= from;
}

void Eeprom::CommitPage() {
  const std::uint32_t base = address_ & ~(kPageSize - 1u);
  std::uint32_t lo = kSize, hi = 0;
  for (std::uint32_t i = 0; i < kPageSize; ++i) {
    // Bytes not sent keep their old value, and equal ones do not widen the range to write back. If
    // offsets 3 and 9 change, the file gets offsets 3 to 9.
    if (!loaded_[i] || mem_[base + i] == page_[i]) continue;
    mem_[base + i] = page_[i];
    if (base + i < lo) lo = base + i;
    hi = base + i;
  }
  // When nothing changed, lo is still kSize and hi is 0, so the file is left alone.
  if (lo <= hi) WriteBack(lo, hi);
}

std::uint8_t Eeprom::StatusByte() {
  // Finishing a due cycle first makes the busy and latch bits drop in the same status byte. BP 2
  // during a cycle reads 0x08 + 0x02 + 0x01 = 0x0B.
  FinishCycleIfDue();
  std::uint8_t s = static_cast<std::uint8_t>(blockProtect_ << kStatusBpShift);
  if (Busy()) s |= kStatusWip;
  if (wel_) s |= kStatusWel;
  if (wpen_) s |= kStatusWpen;
  return s;
}

// ---- The SPI side ---------------------------------------------------------------

void Eeprom::ChipSelect(bool level) {
  if (!level && !selected_) Begin();
  else if (level && selected_) End();
}

void Eeprom::Begin() {
  selected_ = true;
  spi::SetSelected(this, true);
  phase_ = Phase::kCommand;
  txn_ = Transaction{};
  busAlerted_ = false;
  crossAlerted_ = false;
  dataBytes_ = 0;
}

void Eeprom::CheckBus() {
  // Called for each byte, but quiet once the flag is set, until Begin clears it.
  if (busAlerted_) return;
  spi::CheckMode0Or3(kChannel, kWho, busAlerted_);
  const std::uint32_t hz = spi::ClockHz(kChannel);
  if (hz > kMaxClockHz) {
    Misuse(kWho, "clocked at %u Hz, above the part's %u Hz", hz, kMaxClockHz);
    busAlerted_ = true;
  }
}

std::uint8_t Eeprom::Exchange(std::uint8_t mosi) {
  if (!selected_) return kIdle;
  FinishCycleIfDue();
  CheckBus();
  ++txn_.bytes;
  switch (phase_) {
    case Phase::kCommand:
      txn_.command = mosi;
      if (Busy() && mosi != kRdsr) {
        // A part stuck busy is broken, not misused: the firmware cannot know.
        if (fault_ != Fault::kStuckBusy) Misuse(kWho, "command 0x%02x during a write cycle", mosi);
        phase_ = Phase::kIgnore;
        return kIdle;
      }
      switch (mosi) {
        case kRead: phase_ = Phase::kAddrHigh; break;
        case kWrite:
          // The transaction still runs on and is logged; End drops it because the latch is clear.
          if (!wel_) Misuse(kWho, "WRITE without the write-enable latch (WREN first)");
          phase_ = Phase::kAddrHigh;
          break;
        case kWrsr:
          if (!wel_) Misuse(kWho, "WRSR without the write-enable latch (WREN first)");
          phase_ = Phase::kData;
          break;
        case kRdsr:
        case kWren:
        case kWrdi: phase_ = Phase::kData; break;
        default:
          Misuse(kWho, "unknown command 0x%02x", mosi);
          phase_ = Phase::kIgnore;
          break;
      }
      return kIdle;
    case Phase::kAddrHigh:
      txn_.address = static_cast<std::uint16_t>(mosi << 8);
      phase_ = Phase::kAddrLow;
      return kIdle;
    case Phase::kAddrLow:
      txn_.address = static_cast<std::uint16_t>(txn_.address | mosi);
      address_ = txn_.address & kAddressMask;
      // Forgets the bytes loaded by an earlier WRITE, which CommitPage would otherwise store
      // again.
      std::memset(loaded_, 0, sizeof loaded_);
      phase_ = Phase::kData;
      return kIdle;
    case Phase::kData: return DataByte(mosi);
    case Phase::kIdle:
    case Phase::kIgnore: break;
  }
  return kIdle;
}

std::uint8_t Eeprom::DataByte(std::uint8_t mosi) {
  switch (txn_.command) {
    case kRead: {
      const std::uint8_t out = mem_[address_];
      address_ = (address_ + 1u) & kAddressMask;
      Record(out);
      return out;
    }
    case kWrite: {
      // address_ stays at the first byte throughout a WRITE, because End needs it for the
      // protection check and the page base; dataBytes_ does the counting. From 0x003E, start is
      // 62, so the third byte wraps to index 0.
      const std::uint32_t start = address_ & (kPageSize - 1u);
      if (start + dataBytes_ == kPageSize && !crossAlerted_) {
        Misuse(kWho, "WRITE from 0x%04x crosses its page after %u bytes (wraps to the page start)",
               address_, kPageSize - start);
        crossAlerted_ = true;
      }
      const std::uint32_t i = (start + dataBytes_) % kPageSize;
      page_[i] = mosi;
      loaded_[i] = true;
      ++dataBytes_;
      Record(mosi);
      return kIdle;
    }
    case kRdsr: {
      // Built afresh for every byte, so polling within one chip-select period sees the cycle end.
      const std::uint8_t s = StatusByte();
      Record(s);
      return s;
    }
    case kWrsr:
      // Later bytes are counted but do not replace the first.
      if (dataBytes_++ == 0) statusIn_ = mosi;
      Record(mosi);
      return kIdle;
    default: return kIdle;  // bytes after WREN or WRDI change nothing
  }
}

void Eeprom::End() {
  if (spi::InFlight(kChannel)) {
    Misuse(kWho, "chip select rose in the middle of a byte (command 0x%02x)", txn_.command);
    txn_.wholeBytes = false;
  }
  selected_ = false;
  spi::SetSelected(this, false);
  // A WRITE cut off within its address is still in an address phase and does nothing. WREN and
  // WRDI enter the data phase straight after their command byte, so they need no data.
  const bool act = phase_ == Phase::kData && txn_.wholeBytes;
  if (act) {
    switch (txn_.command) {
      case kWren: wel_ = true; break;
      case kWrdi: wel_ = false; break;
      case kWrite:
        if (!wel_ || dataBytes_ == 0) break;
        // A refused write starts no cycle, so the latch stays set.
        if (Protected(address_)) {
          Misuse(kWho, "WRITE at 0x%04x into a protected block (BP %u); ignored", address_, blockProtect_);
          break;
        }
        CommitPage();
        StartCycle();
        break;
      case kWrsr:
        if (!wel_ || dataBytes_ == 0) break;
        // A first byte of 0x88 gives BP 2 and sets WPEN.
        blockProtect_ = static_cast<std::uint8_t>((statusIn_ & kStatusBpMask) >> kStatusBpShift);
        wpen_ = (statusIn_ & kStatusWpen) != 0;
        StartCycle();
        break;
      default: break;
    }
  }
  if (logging_) log_.push_back(std::move(txn_));
  // Moving out the log entry leaves the plain fields behind, so the record is reset explicitly.
  txn_ = Transaction{};
  phase_ = Phase::kIdle;
}

}  // namespace sim
