/*
 * Simulates a Wi-Fi module on the SPI bus: chip select and clocked bytes become register accesses
 * and data streams, and a write to a window's control register 0 starts a move that finishes
 * later. Moves carry buffers between the windows, the transmit pools and the receive queues. A
 * request handed over this way is answered with a confirm message, and changes of the link with
 * indications, both queued for the host to mount. Delayed work goes through After, so Reset can
 * cancel it, and the interrupt output is worked out again from the registers after each frame,
 * event or queued message.
 */
#include "sim/devices/wrx700.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/core/pins.h"
#include "sim/devices/spi.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wf_scan.h"

// Trace lines (one per event, in order):
//   w8 RR VV / w16 RR VVVV      a register write (RR the register)
//   r8 RR VV / r16 RR VVVV      a register read and what it answered
//   wa RR @I +N / ra RR @I +N   N data bytes streamed through data register
//                               RR from index I
//   analog P AA VVVV (N writes) an analog register written by bit-bang
//   move W WHAT SIZE            a move of window W started
//   done W VVVV                 it completed, control register 1 = VVVV
//   request BYTES               a request handed over (secrets hidden)
//   confirm BYTES / indication BYTES   a message queued for the host
//   data in N / data out N / data dropped N   data frames
//   line low / line high        the interrupt output changed
//   reset / boot done           the module reset itself / finished booting

namespace sim {

namespace {

constexpr const char* kWho = "wrx700";

// External interrupt 1's pin.
constexpr pins::Port kLinePort = pins::E;
constexpr unsigned kLineBit = 8;

pins::Port PortOf(const VRX_PIN& pin) { return static_cast<pins::Port>(pin.port); }

constexpr std::uint8_t kIdle = 0xFF;        // nobody drives the data-out line
constexpr std::uint8_t kCommandEcho = 0x00; // what the module sends during a command byte
// The space registers saturate at this value, so a pool larger than the field can express reads as
// the largest number and does not wrap to a small one.
constexpr std::uint16_t kSpaceLimit = WF_TX_SPACE_MASK;
constexpr std::uint8_t kMaxSsid = 32;
// Address filter slots the host may set. The slot number indexes filters_ directly, so that array
// needs an entry for slot 19.
constexpr std::uint8_t kFirstFilter = 4, kLastFilter = 19;
constexpr std::uint8_t kNoSuitableAp = 10;  // join failure code
constexpr std::uint8_t kBeaconLost = 1;     // loss reason
// Marks a loss reason as a deauthentication. The access point's reason fills the low seven bits:
// reason 3 is reported as 0x83.
constexpr std::uint8_t kDeauthReceived = 0x80;
constexpr std::uint8_t kScanAllNetworks = 0xFF;
// A bit-banged write must clock in exactly this many bits, address part first and value last, or
// WriteHostControl discards it.
constexpr unsigned kAnalogBits = WF_BITBANG_ADDRESS_BITS + WF_BITBANG_VALUE_BITS;

// Gives lower-case pairs with single spaces between them, so the bytes 1 and 255 become "01 ff";
// zero bytes give an empty string. The buffer of four holds a space, two digits and the
// terminator.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", p[i]);
    s += b;
  }
  return s;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output beyond 95 characters is cut off. Messages of arbitrary length are therefore turned into
// text by Hex and appended, not passed through here.
std::string Format(const char* fmt, ...) {
  char buf[96];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

tcpip_wire::View ViewOf(const Wrx700Bytes& b) { return tcpip_wire::View(b.data(), static_cast<std::uint32_t>(b.size())); }
// The view is built on the vector's current storage. Fill in the fields first and append to the
// vector afterwards, as Indicate and ReceiveFrame do, because growth may move the bytes.
tcpip_wire::MutView MutViewOf(Wrx700Bytes& b) {
  return tcpip_wire::MutView(b.data(), static_cast<std::uint32_t>(b.size()));
}

bool IsDataRegister(std::uint8_t reg) {
  return std::find(std::begin(g_RawDataReg), std::end(g_RawDataReg), reg) != std::end(g_RawDataReg);
}

// The key lengths a security mode takes.
bool KeyFits(std::uint8_t mode, std::size_t len) {
  // The length is that of the key alone; SetProfileElement has already taken off the mode and key
  // index bytes. The WEP cases accept one to four keys of equal size: 5, 10, 15 or 20 bytes for
  // the shorter key, 13, 26, 39 or 52 for the longer one.
  switch (mode) {
    case WF_SECURITY_OPEN:
    case WF_SECURITY_WPS_PUSH_BUTTON:
    case WF_SECURITY_WPA_ENTERPRISE: return len == 0;
    case WF_SECURITY_WEP_40: return len == 5 || len == 10 || len == 15 || len == 20;
    case WF_SECURITY_WEP_104: return len == 13 || len == 26 || len == 39 || len == 52;
    case WF_SECURITY_WPA_WITH_KEY:
    case WF_SECURITY_WPA2_WITH_KEY:
    case WF_SECURITY_WPA_AUTO_WITH_KEY: return len == 32;
    case WF_SECURITY_WPA_WITH_PASS_PHRASE:
    case WF_SECURITY_WPA2_WITH_PASS_PHRASE:
    case WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE: return len >= 8 && len <= 63;
    case WF_SECURITY_WPS_PIN: return len == 8;
    default: return false;
  }
}

// The same code means opposite things by direction: into a window it fetches a buffer, out of it
// it gives one up. The names serve the trace; CompleteMove decides what a move does and which
// pairs are refused.
const char* MoveName(bool dest, std::uint8_t code) {
  switch (code) {
    case RAW_MAC: return dest ? "mount" : "hand-over";
    case RAW_MGMT_POOL: return dest ? "alloc-mgmt" : "free-mgmt";
    case RAW_DATA_POOL: return dest ? "alloc-data" : "free-data";
    case RAW_SCRATCH_POOL: return dest ? "mount-scratch" : "unmount-scratch";
    case RAW_MAC_CHECKSUM: return dest ? "code-70" : "checksum";
    default: return "unknown";
  }
}

}  // namespace

// ---- Life cycle --------------------------------------------------------------------------

Wrx700::Wrx700(const WRX700_WIRING& wiring) : wiring_(wiring), scratch_(kScratchSize, 0) {
  // The listeners report changes only, so the present levels are sampled as well. Both power flags
  // must be set before Powered is asked and the boot started. The last call opens a frame at once
  // if chip select is already low.
  const VRX_PIN cs = wiring_.chipSelect, reset = wiring_.reset, hibernate = wiring_.hibernate;
  spi::Attach(wiring_.spiChannel, this);
  // With the pull-up, an undriven chip select reads as high, that is, not selected.
  pins::SetExternalPullUp(PortOf(cs), cs.bit, true);
  csListener_ = pins::Listen(PortOf(cs), cs.bit, [this](bool level) { ChipSelect(level); });
  resetListener_ = pins::Listen(PortOf(reset), reset.bit, [this](bool level) { ResetPin(level); });
  hibernateListener_ = pins::Listen(PortOf(hibernate), hibernate.bit, [this](bool level) { HibernatePin(level); });
  pinReset_ = !pins::Level(PortOf(reset), reset.bit);
  hibernating_ = pins::Level(PortOf(hibernate), hibernate.bit);
  Reset();
  if (Powered()) StartBoot();
  DriveLine();
  ChipSelect(pins::Level(PortOf(cs), cs.bit));
}

Wrx700::~Wrx700() {
  // Pending events and the pin listeners capture this object, so both must go before its members
  // do.
  CancelAll();
  pins::Unlisten(csListener_);
  pins::Unlisten(resetListener_);
  pins::Unlisten(hibernateListener_);
  pins::Drive(kLinePort, kLineBit, std::nullopt);
  pins::SetExternalPullUp(PortOf(wiring_.chipSelect), wiring_.chipSelect.bit, false);
  spi::Detach(wiring_.spiChannel, this);
}

void Wrx700::RejectNext(std::uint8_t subtype, std::uint8_t result, std::uint8_t param) {
  // An entry is used up by the first request it matches, and entries are tried in the order they
  // were added. A param of 0 matches whatever parameter the request names.
  rejects_.push_back(Reject{subtype, result, param});
}

void Wrx700::ForceProfileElement(std::uint8_t element, const Wrx700Bytes& data) {
  // Stored without the checks SetProfileElement makes, so a test can plant values the host could
  // not. The value lasts until the host overwrites it or Reset restores the defaults. An element
  // number out of range is ignored.
  if (element < profile_.size()) profile_[element] = data;
}

void Wrx700::ForceAlgorithmElement(std::uint8_t element, const Wrx700Bytes& data) {
  if (element < algorithm_.size()) algorithm_[element] = data;
}

void Wrx700::HoldDataPool(std::uint32_t bytes) {
  // A new hold replaces the earlier one and does not add to it. With 1000 bytes free, holding 300
  // leaves 700; holding 100 after that leaves 900. Bytes already allocated to a window are not
  // counted in the total, and Reset applies the hold again to the refilled pool.
  const std::uint32_t total = dataPool_ + dataHeld_;
  dataHeld_ = std::min(bytes, total);
  dataPool_ = total - dataHeld_;
}

void Wrx700::HoldMgmtPool(std::uint32_t bytes) {
  const std::uint32_t total = mgmtPool_ + mgmtHeld_;
  mgmtHeld_ = std::min(bytes, total);
  mgmtPool_ = total - mgmtHeld_;
}

// ---- Pins and power ------------------------------------------------------------------------

void Wrx700::ResetPin(bool level) {
  const bool was = Powered();
  // The reset input is active low, unlike hibernate, which is active high.
  pinReset_ = !level;
  PowerChanged(was);
}

void Wrx700::HibernatePin(bool level) {
  const bool was = Powered();
  hibernating_ = level;
  PowerChanged(was);
}

void Wrx700::PowerChanged(bool wasPowered) {
  // Only a change of the combined state counts. If one pin moves while the other still keeps the
  // module off, nothing is reset and no boot is started.
  if (wasPowered == Powered()) return;
  Log(Powered() ? "released" : (hibernating_ ? "hibernate" : "held in reset"));
  // Runs on losing power as well as on gaining it, so the state is already gone while the module
  // is held, and events scheduled earlier cannot fire into the off period.
  Reset();
  if (Powered()) StartBoot();
  DriveLine();
}

void Wrx700::Reset() {
  CancelAll();
  // Link callbacks carry the epoch they were started under. Raising it makes those from before the
  // reset void.
  ++linkEpoch_;
  // This test needs the old link state, so it has to stay ahead of the assignment to cstate_
  // below.
  if (air_ != nullptr && cstate_ != WF_CSTATE_NOT_CONNECTED) air_->Leave();
  booted_ = false;
  chipReset_ = false;
  asleep_ = false;
  psPoll_ = false;
  hostInt_ = hostMask_ = 0;
  int2_ = mask2_ = 0;
  hostCtrl_ = powerCtrl_ = indexAddr_ = 0;
  // Buffers are dropped without Release. The pools are instead set to their full size less the
  // held bytes further down; doing both would count the buffers twice.
  for (Window& w : windows_) w = Window{};
  // After a reset the scratch buffer is already mounted in the data transmit window. Its contents
  // are not cleared here, and the analog registers keep their values too.
  windows_[RAW_DATA_TX_ID].kind = Kind::kScratch;
  bitBanging_ = false;
  moving_ = false;
  pendingRequest_.reset();
  dataPool_ = kDataPool - dataHeld_;
  mgmtPool_ = kMgmtPool - mgmtHeld_;
  mgmtQueue_.clear();
  rxQueue_.clear();
  mgmtOffered_ = dataOffered_ = false;
  cstate_ = WF_CSTATE_NOT_CONNECTED;
  DefaultElements();
  DefaultParams();
}

void Wrx700::StartBoot() {
  ++counters_.resets;
  booted_ = false;
  // The module then stays unbooted: the registers open during boot still answer, with the status
  // bit and the space registers at zero, and access to the others is refused.
  if (bootNever_) return;
  After(kBootTime, [this] {
    booted_ = true;
    Log("boot done");
  });
}

bool Wrx700::LineLow() const {
  // Goes through ReadRegister so that the second-level summary bit is included. A second-level
  // event therefore pulls the line low only when its bit is set in mask2_ and the summary bit is
  // set in hostMask_.
  return (static_cast<std::uint8_t>(ReadRegister(WF_HOST_INTR_REG)) & hostMask_) != 0;
}

void Wrx700::DriveLine() {
  if (hibernating_) {
    // Unpowered, the module lets go of its output.
    if (lineDriven_) pins::Drive(kLinePort, kLineBit, std::nullopt);
    lineDriven_ = false;
    return;
  }
  const bool low = LineLow();
  // Repeated calls with the same result do nothing, so callers may call this freely. The first
  // drive after the output was released is put on the pin but not logged, as the line had no
  // earlier level to change from.
  if (lineDriven_ && low == lineLow_) return;
  if (lineDriven_) Log(low ? "line low" : "line high");
  lineDriven_ = true;
  lineLow_ = low;
  pins::Drive(kLinePort, kLineBit, !low);
}

// ---- Frames --------------------------------------------------------------------------------

void Wrx700::ChipSelect(bool level) {
  // The selected_ flag lets only real transitions through: a repeated level neither restarts a
  // frame nor ends one twice.
  if (!level && !selected_) Begin();
  else if (level && selected_) End();
}

void Wrx700::Begin() {
  selected_ = true;
  spi::SetSelected(this, true);
  ++counters_.spiFrames;
  frameBytes_ = 0;
  phase_ = Phase::kCommand;
  if (!Powered()) {
    Misuse(kWho, "SPI frame while the module is %s", hibernating_ ? "hibernating (RF1 high)" : "held in reset (RF0 low)");
    // The bytes of this frame are ignored even if power returns before chip select rises, because
    // the command byte is recognised only in the command phase.
    phase_ = Phase::kIgnore;
  }
  // Accesses during sleep are counted but still served.
  if (asleep_) ++counters_.asleepAccesses;
}

std::uint8_t Wrx700::Exchange(std::uint8_t mosi) {
  if (!selected_) return kIdle;
  spi::CheckMode0Or3(wiring_.spiChannel, kWho, busAlerted_);
  ++frameBytes_;
  if (!Powered()) return kIdle;
  // The first byte of a frame is the command; it sets the phase that gives the later bytes their
  // meaning.
  if (frameBytes_ == 1 && phase_ == Phase::kCommand) return Command(mosi);
  // Byte 1 was the command, so byte 2 is data byte 0.
  const unsigned k = frameBytes_ - 2;  // data byte number
  switch (phase_) {
    case Phase::kRegRead: {
      const unsigned n = Width(reg_) / 8;
      if (k >= n) {
        // Testing for equality reports an overlong access once per frame; the further bytes have a
        // larger k and pass quietly.
        if (k == n) Misuse(kWho, "read of register 0x%02x longer than its %u bits", reg_, n * 8);
        return 0;
      }
      if (n == 1) return static_cast<std::uint8_t>(readValue_);
      // The high byte goes first: 0x1234 is sent as 0x12, then 0x34.
      return static_cast<std::uint8_t>(k == 0 ? readValue_ >> 8 : readValue_);
    }
    case Phase::kRegWrite: {
      const unsigned n = Width(reg_) / 8;
      if (k >= n) {
        if (k == n) Misuse(kWho, "write of register 0x%02x longer than its %u bits", reg_, n * 8);
        return 0;
      }
      // Collects the value high byte first: 0x12 then 0x34 gives 0x1234. Nothing takes effect
      // until End, which knows whether enough bytes arrived.
      writeValue_ = static_cast<std::uint16_t>((writeValue_ << 8) | mosi);
      return 0;
    }
    case Phase::kDataRead:
    case Phase::kDataWrite: {
      // Streaming moves the window's own index, so a later frame on the same data register carries
      // on where this one stopped unless the host rewrites the index.
      Window& w = windows_[static_cast<unsigned>(dataWindow_)];
      std::uint8_t* p = At(w, w.index);
      if (p == nullptr) {
        // One report per frame is enough; Command clears the flag when it opens the next stream.
        if (!pastEndReported_)
          Misuse(kWho, "%s past the end of window %d's %u-byte buffer (index %u)",
                 phase_ == Phase::kDataRead ? "read" : "write", dataWindow_, Length(w), w.index);
        pastEndReported_ = true;
        return 0;
      }
      ++w.index;
      if (phase_ == Phase::kDataRead) return *p;
      *p = mosi;
      return 0;
    }
    case Phase::kCommand:
    case Phase::kIgnore: return 0;
  }
  return 0;
}

std::uint8_t Wrx700::Command(std::uint8_t mosi) {
  // Apart from the read flag, only register number bits may be set. A refused command puts the
  // frame in the ignore phase, so its remaining bytes have no effect and End leaves it out of the
  // trace.
  if ((mosi & ~(WF_READ_REGISTER_MASK | WF_REGISTER_MAX)) != 0) {
    Misuse(kWho, "unknown command 0x%02x", mosi);
    phase_ = Phase::kIgnore;
    return kCommandEcho;
  }
  const bool read = (mosi & WF_READ_REGISTER_MASK) != 0;
  reg_ = static_cast<std::uint8_t>(mosi & WF_REGISTER_MAX);
  if (!booted_ && !AllowedWhileBooting(reg_)) {
    Misuse(kWho, "register 0x%02x accessed before the module finished booting", reg_);
    phase_ = Phase::kIgnore;
    return kCommandEcho;
  }
  dataWindow_ = DataWindow(reg_);
  // Data registers must be sorted out before the width test, because Width answers 0 for them as
  // it does for registers that do not exist.
  if (dataWindow_ >= 0) {
    Window& w = windows_[static_cast<unsigned>(dataWindow_)];
    if (w.kind == Kind::kNone) {
      Misuse(kWho, "data register 0x%02x used with no buffer mounted in window %d", reg_, dataWindow_);
      phase_ = Phase::kIgnore;
      return kCommandEcho;
    }
    phase_ = read ? Phase::kDataRead : Phase::kDataWrite;
    // Remembered for the trace, since the window's index will have moved on by the end of the
    // frame.
    dataStart_ = w.index;
    pastEndReported_ = false;
    return kCommandEcho;
  }
  if (Width(reg_) == 0) {
    Misuse(kWho, "%s of register 0x%02x, which the module does not have", read ? "read" : "write", reg_);
    phase_ = Phase::kIgnore;
    return kCommandEcho;
  }
  if (read) {
    // The value is taken once, at the command byte. Both halves of a 16-bit register thus belong
    // together even if an event changes it in the middle of the frame.
    readValue_ = ReadRegister(reg_);
    phase_ = Phase::kRegRead;
    return kCommandEcho;
  }
  // Each window's status and result registers are set by the module. Its index and control
  // register 0 remain writable.
  const int statusWindow = WindowOf(reg_, g_RawStatusReg), resultWindow = WindowOf(reg_, g_RawCtrl1Reg);
  if (reg_ == WF_DATA_TX_SPACE_REG || reg_ == WF_MGMT_TX_SPACE_REG || reg_ == WF_INDEX_DATA_REG ||
      statusWindow >= 0 || resultWindow >= 0) {
    Misuse(kWho, "write of the read-only register 0x%02x", reg_);
    phase_ = Phase::kIgnore;
    return kCommandEcho;
  }
  writeValue_ = 0;
  phase_ = Phase::kRegWrite;
  return kCommandEcho;
}

void Wrx700::End() {
  if (spi::InFlight(wiring_.spiChannel)) Misuse(kWho, "chip select rose in the middle of a byte");
  selected_ = false;
  spi::SetSelected(this, false);
  const unsigned n = Width(reg_) / 8;
  // The command byte is not counted. A frame without any byte is still in the command phase and
  // ends without effect.
  const unsigned got = frameBytes_ == 0 ? 0 : frameBytes_ - 1;
  switch (phase_) {
    case Phase::kRegWrite:
      // A short write is dropped whole, leaving the register as it was. A write that was too long
      // has been reported already and takes effect with its first bytes.
      if (got < n) {
        Misuse(kWho, "write of register 0x%02x with %u of its %u bytes", reg_, got, n);
        break;
      }
      // False means the handler has traced the write itself, or will do so in another form, so it
      // must not be logged again.
      if (WriteRegister(reg_, writeValue_))
        Log(n == 1 ? Format("w8 %02x %02x", reg_, writeValue_) : Format("w16 %02x %04x", reg_, writeValue_));
      break;
    case Phase::kRegRead:
      if (got < n) Misuse(kWho, "read of register 0x%02x with %u of its %u bytes", reg_, got, n);
      Log(n == 1 ? Format("r8 %02x %02x", reg_, readValue_) : Format("r16 %02x %04x", reg_, readValue_));
      break;
    case Phase::kDataRead:
    case Phase::kDataWrite:
      Log(Format("%s %02x @%u +%u", phase_ == Phase::kDataRead ? "ra" : "wa", reg_, dataStart_, got));
      break;
    case Phase::kCommand:
    case Phase::kIgnore: break;
  }
  phase_ = Phase::kCommand;
  // The frame may have cleared interrupt flags or changed a mask, so the output is settled once
  // the access is complete.
  DriveLine();
}

unsigned Wrx700::Width(std::uint8_t reg) const {
  // Returns 0 for what has no fixed width: unknown registers and the data registers, which stream
  // any number of bytes.
  if (reg == WF_HOST_INTR_REG || reg == WF_HOST_MASK_REG) return 8;
  switch (reg) {
    case WF_HOST_INTR2_REG:
    case WF_HOST_MASK2_REG:
    case WF_DATA_TX_SPACE_REG:
    case WF_MGMT_TX_SPACE_REG:
    case WF_HOST_CTRL_REG:
    case WF_POWER_CTRL_REG:
    case WF_INDEX_ADDR_REG:
    case WF_INDEX_DATA_REG: return 16;
    default: break;
  }
  if (WindowOf(reg, g_RawIndexReg) >= 0 || WindowOf(reg, g_RawStatusReg) >= 0 || WindowOf(reg, g_RawCtrl0Reg) >= 0 ||
      WindowOf(reg, g_RawCtrl1Reg) >= 0)
    return 16;
  return 0;
}

bool Wrx700::AllowedWhileBooting(std::uint8_t reg) const {
  // The reset and power path and the status the host polls while it waits.
  return reg == WF_HOST_CTRL_REG || reg == WF_POWER_CTRL_REG || reg == WF_INDEX_ADDR_REG ||
         reg == WF_INDEX_DATA_REG || reg == WF_DATA_TX_SPACE_REG || reg == WF_MGMT_TX_SPACE_REG;
}

int Wrx700::WindowOf(std::uint8_t reg, const std::uint8_t (&table)[6]) const {
  // The position in the table is the window number, so the same function serves all the per-window
  // register tables.
  for (unsigned w = 0; w < NUM_RAW_WINDOWS; ++w)
    if (table[w] == reg) return static_cast<int>(w);
  return -1;
}

int Wrx700::DataWindow(std::uint8_t reg) const { return IsDataRegister(reg) ? WindowOf(reg, g_RawDataReg) : -1; }

std::uint16_t Wrx700::Length(const Window& w) const {
  // The scratch memory belongs to the module and not to the window's byte vector, so its length
  // and bytes have to be looked up separately here and in At.
  if (w.kind == Kind::kScratch) return kScratchSize;
  return static_cast<std::uint16_t>(w.bytes.size());
}

std::uint8_t* Wrx700::At(Window& w, std::uint16_t index) {
  // An index equal to the length is already outside. Callers must test for null, as Exchange does,
  // or keep within Length, as Checksum does.
  if (w.kind == Kind::kNone || index >= Length(w)) return nullptr;
  return w.kind == Kind::kScratch ? &scratch_[index] : &w.bytes[index];
}

std::uint16_t Wrx700::ReadRegister(std::uint8_t reg) const {
  switch (reg) {
    case WF_HOST_INTR_REG:
      // The summary bit is computed from the second-level register and its mask at each read. It
      // goes away once those events are cleared or masked, not when the host writes to this
      // register.
      return static_cast<std::uint8_t>(hostInt_ | ((int2_ & mask2_) != 0 ? WF_HOST_INT_INT2 : 0));
    case WF_HOST_MASK_REG: return hostMask_;
    case WF_HOST_INTR2_REG: return int2_;
    case WF_HOST_MASK2_REG: return mask2_;
    case WF_DATA_TX_SPACE_REG:
      // Before the boot is done the module offers no space, whatever the pool holds.
      return booted_ ? static_cast<std::uint16_t>(std::min<std::uint32_t>(dataPool_, kSpaceLimit)) : 0;
    case WF_MGMT_TX_SPACE_REG:
      return booted_ ? static_cast<std::uint16_t>(std::min<std::uint32_t>(mgmtPool_, kSpaceLimit)) : 0;
    case WF_HOST_CTRL_REG: return hostCtrl_;
    case WF_POWER_CTRL_REG: return powerCtrl_;
    case WF_INDEX_ADDR_REG: return indexAddr_;
    case WF_INDEX_DATA_REG:
      // Indirect access: the address register, written earlier, selects what the data register
      // answers. Other addresses read as 0.
      if (indexAddr_ == WF_HW_STATUS_REG) return booted_ ? WF_HW_STATUS_RESET_DONE : 0;
      if (indexAddr_ == WF_WAKE_STATUS_REG) return asleep_ ? WF_WAKE_STATUS_ASLEEP : 0;
      return 0;
    default: break;
  }
  if (int w = WindowOf(reg, g_RawIndexReg); w >= 0) return windows_[static_cast<unsigned>(w)].index;
  if (int w = WindowOf(reg, g_RawStatusReg); w >= 0) {
    const Window& win = windows_[static_cast<unsigned>(w)];
    // An index just past the last byte still counts as good, since that is where it stands after
    // the whole buffer was streamed. For a 10-byte buffer, 10 reads as good and 11 as bad.
    const bool inside = win.kind != Kind::kNone && win.index <= Length(win);
    return inside ? 0 : WF_RAW_STATUS_INDEX_BAD;
  }
  if (int w = WindowOf(reg, g_RawCtrl0Reg); w >= 0) return windows_[static_cast<unsigned>(w)].ctrl0;
  if (int w = WindowOf(reg, g_RawCtrl1Reg); w >= 0) return windows_[static_cast<unsigned>(w)].ctrl1;
  return 0;
}

std::uint16_t Wrx700::Register(std::uint8_t reg) const { return ReadRegister(reg); }

bool Wrx700::WriteRegister(std::uint8_t reg, std::uint16_t value) {
  // The return value tells End whether to trace the write; false means it has been dealt with
  // here.
  switch (reg) {
    case WF_HOST_INTR_REG:
      // Writing 1 clears; the second-level summary follows its register.
      hostInt_ = static_cast<std::uint8_t>(hostInt_ & ~(value & ~WF_HOST_INT_INT2));
      return true;
    case WF_HOST_MASK_REG: hostMask_ = static_cast<std::uint8_t>(value); return true;
    // Writing 1 clears here too: with 0x0005 pending, writing 0x0001 leaves 0x0004.
    case WF_HOST_INTR2_REG: int2_ = static_cast<std::uint16_t>(int2_ & ~value); return true;
    case WF_HOST_MASK2_REG: mask2_ = value; return true;
    case WF_HOST_CTRL_REG: return WriteHostControl(value);
    case WF_POWER_CTRL_REG: WritePowerControl(value); return true;
    case WF_INDEX_ADDR_REG: indexAddr_ = value; return true;
    default: break;
  }
  if (int w = WindowOf(reg, g_RawIndexReg); w >= 0) {
    windows_[static_cast<unsigned>(w)].index = value;
    return true;
  }
  if (int w = WindowOf(reg, g_RawCtrl0Reg); w >= 0) {
    // Logged here and not in End so that the write comes before the move line that StartMove adds.
    Log(Format("w16 %02x %04x", reg, value));
    windows_[static_cast<unsigned>(w)].ctrl0 = value;
    StartMove(static_cast<unsigned>(w), value);
    return false;
  }
  return true;
}

bool Wrx700::WriteHostControl(std::uint16_t value) {
  const std::uint16_t old = hostCtrl_;
  bool traced = true;
  // The second condition lets in the write that drops the select bit, which is the one that ends
  // the sequence.
  if ((value & WF_HOST_CTRL_BITBANG_SELECT) != 0 || bitBanging_) {
    traced = false;
    if (!bitBanging_) {
      bitBanging_ = true;
      // The port is taken from the first write of the sequence and kept; later writes cannot
      // change it.
      bitPort_ = (value & WF_HOST_CTRL_BITBANG_PORT_MASK) >> WF_HOST_CTRL_BITBANG_PORT_SHIFT;
      bits_ = 0;
      bitCount_ = 0;
      bitWrites_ = 0;
    }
    ++bitWrites_;
    // The module samples the data bit on the clock's rising edge.
    if ((old & WF_HOST_CTRL_BITBANG_CLOCK) == 0 && (value & WF_HOST_CTRL_BITBANG_CLOCK) != 0) {
      // Bits arrive with the highest first, so each edge shifts the earlier ones up. A write that
      // leaves the clock high or lowers it adds nothing.
      bits_ = (bits_ << 1) | ((value & WF_HOST_CTRL_BITBANG_DATA) != 0 ? 1u : 0u);
      ++bitCount_;
    }
    if ((value & WF_HOST_CTRL_BITBANG_SELECT) == 0) {
      bitBanging_ = false;
      // With too few or too many bits the fields would be misplaced, so the sequence is reported
      // and the analog register keeps its value.
      if (bitCount_ != kAnalogBits) {
        Misuse(kWho, "analog register write of %u bits (%u expected)", bitCount_, kAnalogBits);
      } else {
        // The value occupies the low bits. The byte above it holds the address, shifted up, which
        // is why it is shifted back down after masking.
        const unsigned address = ((bits_ >> WF_BITBANG_VALUE_BITS) & 0xFFu) >> WF_BITBANG_ADDRESS_SHIFT;
        const auto v = static_cast<std::uint16_t>(bits_);
        analog_[bitPort_][address] = v;
        Log(Format("analog %u %02x %04x (%u writes)", bitPort_, address, v, bitWrites_));
      }
    }
  }
  const bool resetBit = (value & WF_HOST_CTRL_RESET) != 0;
  // Acts on the bit's edges, not its level: setting it resets the module once, and clearing it
  // starts the boot. Until then the module stays unbooted.
  if (resetBit && !chipReset_) {
    if (traced) Log(Format("w16 %02x %04x", WF_HOST_CTRL_REG, value));
    traced = false;
    Log("reset");
    Reset();
    // Must follow Reset, which clears this flag; otherwise the later clearing of the bit would not
    // be seen as the end of the reset.
    chipReset_ = true;
  } else if (!resetBit && chipReset_) {
    chipReset_ = false;
    StartBoot();
  }
  // Stored last, because Reset zeroes the register and the clock edge test above needs the old
  // value.
  hostCtrl_ = value;
  return traced;
}

void Wrx700::WritePowerControl(std::uint16_t value) {
  powerCtrl_ = value;
  if (value == WF_POWER_CTRL_MAY_SLEEP) {
    // PS-poll lets the module sleep between beacons, and only with a
    // connection to keep.
    asleep_ = psPoll_ && cstate_ == WF_CSTATE_CONNECTED_INFRASTRUCTURE;
  } else if (asleep_ && !neverWakes_) {
    // The host may allow sleep again while the wake-up is still running. The test at expiry keeps
    // such a late wake-up from cancelling the newer request.
    After(kWakeLatency, [this] {
      if (powerCtrl_ != WF_POWER_CTRL_MAY_SLEEP) asleep_ = false;
    });
  }
}

std::uint16_t Wrx700::AnalogRegister(unsigned port, unsigned address) const {
  return port < analog_.size() && address < analog_[0].size() ? analog_[port][address] : 0;
}

// ---- Moves ------------------------------------------------------------------------------

void Wrx700::StartMove(unsigned window, std::uint16_t word) {
  // One move runs at a time across all windows, as moveWindow_ can name only one. A second one is
  // reported and not started.
  if (moving_) {
    Misuse(kWho, "move of window %u started while the move of window %u runs", window, moveWindow_);
    return;
  }
  moving_ = true;
  moveWindow_ = window;
  ++counters_.moves;
  const bool dest = (word & WF_RAW_MOVE_DESTINATION) != 0;
  const auto code = static_cast<std::uint8_t>((word & WF_RAW_MOVE_CODE_MASK) >> WF_RAW_MOVE_CODE_SHIFT);
  char line[64];
  std::snprintf(line, sizeof line, "move %u %s %u", window, MoveName(dest, code), word & WF_RAW_MOVE_SIZE_MASK);
  Log(line);
  // The buffers are not touched until the latency has passed. The move word waits in the window's
  // ctrl0, which CompleteMove decodes again.
  After(moveLatency_, [this] { CompleteMove(); });
}

void Wrx700::CompleteMove() {
  moving_ = false;
  const unsigned w = moveWindow_;
  Window& win = windows_[w];
  const std::uint16_t word = win.ctrl0;
  const bool dest = (word & WF_RAW_MOVE_DESTINATION) != 0;
  const auto code = static_cast<std::uint8_t>((word & WF_RAW_MOVE_CODE_MASK) >> WF_RAW_MOVE_CODE_SHIFT);
  const auto size = static_cast<std::uint16_t>(word & WF_RAW_MOVE_SIZE_MASK);
  // Stays 0 unless the move yields a length or a checksum, so the host reads 0 after a failed
  // allocation or an empty mount.
  std::uint16_t result = 0;
  if (dest) {
    switch (code) {
      case RAW_MAC: result = Mount(w); break;
      case RAW_MGMT_POOL:
        if (w != RAW_MGMT_TX_ID) Misuse(kWho, "management buffer allocated in window %u (not window 3)", w);
        else result = Allocate(w, Kind::kMgmtTx, &mgmtPool_, size);
        break;
      case RAW_DATA_POOL:
        if (w != RAW_DATA_TX_ID) Misuse(kWho, "data buffer allocated in window %u (not window 1)", w);
        else result = Allocate(w, Kind::kDataTx, &dataPool_, size);
        break;
      case RAW_SCRATCH_POOL:
        // There is only one scratch memory, so mounting it here takes it from the window that had
        // it; that window keeps its control registers. If it is already mounted here, the move
        // just rewinds the index.
        if (win.kind != Kind::kScratch && !Occupied(w, "scratch mount")) {
          for (Window& other : windows_)
            if (other.kind == Kind::kScratch) other = Window{Kind::kNone, {}, 0, 0, other.ctrl0, other.ctrl1};
          win.kind = Kind::kScratch;
        }
        win.index = 0;
        result = kScratchSize;
        break;
      default: Misuse(kWho, "move of window %u into it from code 0x%02x, which does not exist", w, code);
    }
  } else {
    switch (code) {
      case RAW_MAC: HandOver(w, size); break;
      case RAW_MGMT_POOL:
        // Freeing an empty management receive window is taken: the host
        // may give back what it does not know to be there.
        if (w == RAW_MGMT_RX_ID) {
          if (win.kind == Kind::kMgmtRx) Release(win);
        } else if (w == RAW_MGMT_TX_ID && win.kind == Kind::kMgmtTx) {
          Release(win);
        } else {
          Misuse(kWho, "window %u returned to the management pool holding no management buffer", w);
        }
        break;
      case RAW_DATA_POOL:
        if ((w == RAW_DATA_RX_ID && win.kind == Kind::kDataRx) || (w == RAW_DATA_TX_ID && win.kind == Kind::kDataTx))
          Release(win);
        else
          Misuse(kWho, "window %u returned to the data pool holding no data buffer", w);
        break;
      case RAW_SCRATCH_POOL:
        // Unmounting a window that does not hold the scratch memory is accepted and only rewinds
        // the index.
        if (win.kind == Kind::kScratch) win.kind = Kind::kNone;
        win.index = 0;
        break;
      case RAW_MAC_CHECKSUM: result = Checksum(w, size); break;
      default: Misuse(kWho, "move of window %u out to code 0x%02x, which does not exist", w, code);
    }
  }
  // The result is in place before the done flag is raised, so a host that reacts to the interrupt
  // reads this move's result.
  win.ctrl1 = result;
  // Some windows signal completion in the first interrupt register and others in the second; the
  // mask table holds the bit for whichever register applies.
  if (WF_RawDoneInFirstLevel(w))
    hostInt_ = static_cast<std::uint8_t>(hostInt_ | g_RawIntMask[w]);
  else
    int2_ = static_cast<std::uint16_t>(int2_ | g_RawIntMask[w]);
  Log(Format("done %u %04x", w, result));
  // A request handed over by this move is handled only now, after the done flag and its trace
  // line. The host thus sees the move complete before the answer appears, even with a confirm
  // latency of zero.
  if (pendingRequest_) {
    Wrx700Bytes req = std::move(*pendingRequest_);
    pendingRequest_.reset();
    HandleRequest(req);
  }
  DriveLine();
}

bool Wrx700::Occupied(unsigned window, const char* what) {
  Window& w = windows_[window];
  // Reports a buffer left in the window and frees it, so the caller can go on with an empty
  // window. Scratch memory is only unmounted, while Release gives a transmit buffer's bytes back
  // to its pool.
  if (w.kind == Kind::kNone) return false;
  Misuse(kWho, "%s into window %u, which still holds a buffer (released)", what, window);
  if (w.kind == Kind::kScratch) w.kind = Kind::kNone;
  else Release(w);
  return false;
}

std::uint16_t Wrx700::Mount(unsigned window) {
  // Windows 0 and 2 each have their own queue and their own flag saying that its head has been
  // announced to the host.
  std::deque<Wrx700Bytes>* queue = nullptr;
  Kind kind = Kind::kNone;
  bool* offered = nullptr;
  if (window == RAW_DATA_RX_ID) {
    queue = &rxQueue_;
    kind = Kind::kDataRx;
    offered = &dataOffered_;
  } else if (window == RAW_MGMT_RX_ID) {
    queue = &mgmtQueue_;
    kind = Kind::kMgmtRx;
    offered = &mgmtOffered_;
  } else {
    Misuse(kWho, "mount of a received buffer into window %u (only 0 and 2 receive)", window);
    return 0;
  }
  (void)Occupied(window, "mount");
  *offered = false;
  // A mount with nothing waiting is counted and answered with length 0; the window is left without
  // a buffer.
  if (queue->empty()) {
    ++counters_.emptyMounts;
    Offer();
    return 0;
  }
  Window& w = windows_[window];
  w.kind = kind;
  w.bytes = std::move(queue->front());
  queue->pop_front();
  w.index = 0;
  ++(window == RAW_DATA_RX_ID ? counters_.dataMounts : counters_.mgmtMounts);
  // The announcement was withdrawn above, so if more is queued this raises the flag again: the
  // host gets one signal per mount.
  Offer();
  return static_cast<std::uint16_t>(w.bytes.size());
}

std::uint16_t Wrx700::Allocate(unsigned window, Kind kind, std::uint32_t* pool, std::uint16_t size) {
  (void)Occupied(window, "allocation");
  // All or nothing: with 100 bytes free, a request for 120 gets 0 and leaves the pool alone, while
  // one for 40 gets 40 and leaves 60. A buffer still in the window was released just before, so
  // its bytes are already available again.
  if (size == 0 || *pool < size) return 0;
  *pool -= size;
  Window& w = windows_[window];
  w.kind = kind;
  w.bytes.assign(size, 0);
  // Kept apart from the byte vector so that Release gives back exactly what was taken from the
  // pool.
  w.allocated = size;
  w.index = 0;
  return size;
}

void Wrx700::Release(Window& w) {
  // Received buffers came from a queue and not from a pool, so freeing them returns no bytes.
  if (w.kind == Kind::kDataTx) dataPool_ += w.allocated;
  if (w.kind == Kind::kMgmtTx) mgmtPool_ += w.allocated;
  w.kind = Kind::kNone;
  w.bytes.clear();
  w.allocated = 0;
  w.index = 0;
}

void Wrx700::HandOver(unsigned window, std::uint16_t size) {
  Window& w = windows_[window];
  // Only window 3 (management) and window 1 (data) can send, each with the kind of buffer
  // allocated for it.
  const Kind expected = window == RAW_MGMT_TX_ID ? Kind::kMgmtTx : Kind::kDataTx;
  if ((window != RAW_MGMT_TX_ID && window != RAW_DATA_TX_ID) || w.kind != expected) {
    Misuse(kWho, "hand-over of window %u, which holds nothing to send", window);
    return;
  }
  if (size > w.bytes.size()) {
    Misuse(kWho, "hand-over of %u bytes from window %u's %u-byte buffer", size, window,
           static_cast<unsigned>(w.bytes.size()));
    size = static_cast<std::uint16_t>(w.bytes.size());
  }
  // Copied before Release clears the buffer. The whole allocation goes back to the pool even if
  // less was sent: with 200 bytes allocated and 60 handed over, 60 go out and 200 become free.
  Wrx700Bytes bytes(w.bytes.begin(), w.bytes.begin() + size);
  Release(w);
  if (window == RAW_MGMT_TX_ID) pendingRequest_ = std::move(bytes);
  else TransmitFrame(bytes, size);
}

std::uint16_t Wrx700::Checksum(unsigned window, std::uint16_t size) {
  Window& w = windows_[window];
  if (w.kind == Kind::kNone) {
    Misuse(kWho, "checksum of window %u with no buffer mounted", window);
    return 0;
  }
  // Added in 32 bits so that index plus size cannot wrap. The sum starts at the window's current
  // index, which the host sets beforehand and which is not moved.
  std::uint32_t end = std::uint32_t{w.index} + size;
  if (end > Length(w)) {
    Misuse(kWho, "checksum of %u bytes from index %u past the end of window %u's %u-byte buffer", size, w.index,
           window, Length(w));
    end = Length(w);
  }
  // RFC 1071: the one's complement of the one's complement sum of the
  // 16-bit words, an odd last byte padded with a zero byte.
  std::uint32_t sum = 0;
  // Bytes 01 02 03 give the words 0x0102 and 0x0300, the sum 0x0402 and the result 0xFBFD. If the
  // index is already past the end, the loop does not run and the result is 0xFFFF.
  for (std::uint32_t i = w.index; i < end; i += 2) {
    const std::uint32_t hi = *At(w, static_cast<std::uint16_t>(i));
    const std::uint32_t lo = i + 1 < end ? *At(w, static_cast<std::uint16_t>(i + 1)) : 0;
    sum += (hi << 8) | lo;
  }
  while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// ---- Queues and signals --------------------------------------------------------------------

void Wrx700::Offer() {
  // The flag is raised once per offer. If the host clears it without mounting the buffer, it is
  // not raised again, even when more arrives; only a mount or a reset makes a new offer possible.
  if (!mgmtOffered_ && !mgmtQueue_.empty()) {
    mgmtOffered_ = true;
    hostInt_ = static_cast<std::uint8_t>(hostInt_ | WF_HOST_INT_MGMT_MSG);
  }
  if (!dataOffered_ && !rxQueue_.empty()) {
    dataOffered_ = true;
    hostInt_ = static_cast<std::uint8_t>(hostInt_ | WF_HOST_INT_DATA_PKT);
  }
}

void Wrx700::QueueMessage(Wrx700Bytes message) {
  // Whatever does not begin with the confirm type, an empty message included, is counted and
  // traced as an indication.
  const bool confirm = !message.empty() && message[0] == WF_MGMT_CONFIRM_TYPE;
  ++(confirm ? counters_.confirms : counters_.indications);
  Log((confirm ? "confirm " : "indication ") + Shown(message, false));
  mgmtQueue_.push_back(std::move(message));
  Offer();
  DriveLine();
}

void Wrx700::QueueLater(Nanos delay, Wrx700Bytes message) {
  // Held as an event, so a reset before the delay is over discards the message.
  After(delay, [this, m = std::move(message)]() mutable { QueueMessage(std::move(m)); });
}

void Wrx700::Indicate(std::uint8_t subtype, std::initializer_list<std::uint8_t> data) {
  Wrx700Bytes m(wf_indicate_wire::kData);
  (void)wf_indicate_wire::Emit({WF_MGMT_INDICATE_TYPE, subtype}, MutViewOf(m));
  // Appended after the header has been written, since the insertion may move the storage the view
  // points to.
  m.insert(m.end(), data.begin(), data.end());
  QueueMessage(std::move(m));
}

void Wrx700::QueueDataPacket(const Wrx700Bytes& packet) {
  // The packet is queued exactly as given. The link, filter and queue limit tests of ReceiveFrame
  // are not applied, which lets a test present malformed packets.
  rxQueue_.push_back(packet);
  ++counters_.rxFrames;
  Log(Format("data in %u", static_cast<unsigned>(packet.size())));
  Offer();
  DriveLine();
  NoteActivity();
}

void Wrx700::QueueManagementMessage(const Wrx700Bytes& message) {
  QueueMessage(message);
  NoteActivity();
}

bool Wrx700::ReceiveFrame(const Wrx700Bytes& frame) {
  // Two addresses and the type field: 14 bytes.
  constexpr std::size_t kHeader = 2 * WF_MAC_ADDRESS_SIZE + 2;
  const bool connected = cstate_ == WF_CSTATE_CONNECTED_INFRASTRUCTURE || cstate_ == WF_CSTATE_CONNECTED_ADHOC;
  std::uint32_t* reason = nullptr;
  // The tests run in order and the first that fails names the reason, so a frame is charged to one
  // detailed counter and to the total.
  if (!booted_ || !connected) {
    reason = &counters_.rxDroppedNoLink;
  } else if (frame.size() < kHeader || ((frame[12] << 8) | frame[13]) < 0x0600) {
    // Frames whose type field is a length (802.3) are not carried.
    reason = &counters_.rxDroppedBad;
  } else {
    const std::uint8_t* da = frame.data();
    const bool broadcast = std::all_of(da, da + 6, [](std::uint8_t b) { return b == 0xFF; });
    // Taken if sent to the module's own address, to the broadcast address, or to an address in an
    // enabled filter slot. A slot whose first byte is 0 is off.
    bool taken = std::equal(da, da + 6, mac_.begin()) || broadcast;
    for (const auto& f : filters_)
      if (f[0] == WF_MAC_ADDRESS_SIZE && std::equal(da, da + 6, f.begin() + 1)) taken = true;
    if (!taken) reason = &counters_.rxDroppedFilter;
    else if (rxQueue_.size() >= kRxQueueLimit) reason = &counters_.rxDroppedQueueFull;
  }
  if (reason != nullptr) {
    ++*reason;
    ++counters_.rxDropped;
    Log(Format("data dropped %u", static_cast<unsigned>(frame.size())));
    return false;
  }
  // The frame's addresses and EtherType are the packet's, after the SNAP
  // header; the payload follows.
  Wrx700Bytes b(wf_rx_wire::kPayload, 0);
  // The fixed part is filled in through this view before the payload is appended, as the insertion
  // may reallocate. A 60-byte frame contributes 46 payload bytes.
  const wf_rx_wire::PacketMut packet(MutViewOf(b));
  packet.SetType(WF_DATA_RX_INDICATE_TYPE);
  packet.SetSubtype(wf_rx_wire::kDataSubtype);
  packet.SetSnap();
  packet.SetDest(frame.data());
  packet.SetSource(frame.data() + WF_MAC_ADDRESS_SIZE);
  packet.SetEtherType(static_cast<std::uint16_t>((frame[2 * WF_MAC_ADDRESS_SIZE] << 8) | frame[2 * WF_MAC_ADDRESS_SIZE + 1]));
  b.insert(b.end(), frame.begin() + kHeader, frame.end());
  rxQueue_.push_back(std::move(b));
  ++counters_.rxFrames;
  Log(Format("data in %u", static_cast<unsigned>(frame.size())));
  Offer();
  DriveLine();
  NoteActivity();
  return true;
}

void Wrx700::TransmitFrame(const Wrx700Bytes& buffer, std::uint16_t size) {
  const wf_tx_wire::Packet packet(ViewOf(buffer).Prefix(size));
  // The preamble type and the SNAP header must both match, since the Ethernet header is rebuilt
  // from the fields that follow them.
  const bool header = packet.Complete() && packet.Type() == WF_DATA_REQUEST_TYPE &&
                      std::equal(std::begin(WF_SNAP_HEADER), std::end(WF_SNAP_HEADER), packet.Snap().Data());
  if (!header) {
    Misuse(kWho, "data frame of %u bytes without the data request preamble and SNAP header", size);
    ++counters_.txDropped;
    return;
  }
  // Sending without a link is not misuse; the frame is counted, traced and dropped.
  if (cstate_ != WF_CSTATE_CONNECTED_INFRASTRUCTURE && cstate_ != WF_CSTATE_CONNECTED_ADHOC) {
    ++counters_.txDropped;
    Log(Format("data dropped %u", size));
    return;
  }
  Wrx700Bytes frame(packet.Dest().Data(), packet.Dest().Data() + WF_MAC_ADDRESS_SIZE);
  // The source address is the module's current one, set by parameter or from the factory, as the
  // host's packet is not consulted for it.
  frame.insert(frame.end(), mac_.begin(), mac_.end());
  frame.push_back(static_cast<std::uint8_t>(packet.EtherType() >> 8));
  frame.push_back(static_cast<std::uint8_t>(packet.EtherType()));
  const tcpip_wire::View payload = packet.Payload();
  frame.insert(frame.end(), payload.Data(), payload.Data() + payload.Length());
  ++counters_.txFrames;
  Log(Format("data out %u", static_cast<unsigned>(frame.size())));
  // Recorded even with no air attached, so a test can inspect what was sent without simulating a
  // network.
  transmitted_.push_back(frame);
  if (air_ != nullptr) air_->Transmit(frame);
}

// ---- Requests ------------------------------------------------------------------------------

void Wrx700::HandleRequest(const Wrx700Bytes& bytes) {
  ++counters_.requests;
  requests_.push_back(bytes);
  // The hook runs before the rejections are looked up, so it can still call RejectNext for the
  // request it is being shown.
  if (requestHook_) requestHook_(bytes);
  Log("request " + Shown(bytes, true));
  const wf_request_wire::Request req(ViewOf(bytes));
  if (!req.Complete() || req.Type() != WF_MGMT_REQUEST_TYPE) {
    Misuse(kWho, "management request of type 0x%02x (%u bytes); it is not answered", req.Type(),
           static_cast<unsigned>(bytes.size()));
    return;
  }
  if (bytes.size() > WF_MAX_TX_MGMT_MSG_SIZE)
    Misuse(kWho, "management request of %u bytes", static_cast<unsigned>(bytes.size()));
  const std::uint8_t sub = req.Subtype();
  const bool paramRequest = sub == WF_SET_PARAM_SUBTYPE || sub == WF_GET_PARAM_SUBTYPE;
  const bool hasParam = paramRequest && bytes.size() >= wf_request_wire::kParamHeaderSize;
  std::uint8_t result = WF_SUCCESS;
  Wrx700Bytes data;  // what follows the confirm's header
  // A rejection for a given parameter matches only set or get requests long enough to name one.
  // The rejected request changes no state; just the error is returned.
  auto reject = std::find_if(rejects_.begin(), rejects_.end(), [&](const Reject& r) {
    return r.subtype == sub && (r.param == 0 || (hasParam && r.param == req.Param()));
  });
  if (reject != rejects_.end()) {
    result = reject->result;
    rejects_.erase(reject);
  } else {
    switch (sub) {
      case WF_SET_POWER_MODE_SUBTYPE:
        if (bytes.size() < wf_request_wire::kPowerModeSize) result = WF_ERROR_INVALID_PARAM;
        else psPoll_ = req.PowerMode() == PS_POLL_ENABLED;
        break;
      case WF_SET_PARAM_SUBTYPE:
        result = !hasParam ? std::uint8_t{WF_ERROR_INVALID_PARAM}
                           : SetParam(req.Param(), req.ParamValue().Data(), req.ParamValue().Length());
        break;
      case WF_GET_PARAM_SUBTYPE: result = !hasParam ? std::uint8_t{WF_ERROR_INVALID_PARAM} : GetParam(req.Param(), &data); break;
      // The module has a single profile, so creating one always succeeds and answers with the same
      // id.
      case WF_CP_CREATE_PROFILE_SUBTYPE: data = {WF_CP_PROFILE_ID}; break;
      case WF_CP_SET_ELEMENT_SUBTYPE: result = SetProfileElement(bytes); break;
      case WF_CP_GET_ELEMENT_SUBTYPE:
        if (bytes.size() < wf_request_wire::kCpGetSize) {
          result = WF_ERROR_INVALID_PARAM;
        } else if (req.CpProfile() != WF_CP_PROFILE_ID) {
          result = WF_ERROR_CP_INVALID_PROFILE_ID;
        } else if (req.CpElement() == 0 || req.CpElement() >= profile_.size()) {
          result = WF_ERROR_CP_INVALID_ELEMENT_TYPE;
        } else {
          const Wrx700Bytes& e = profile_[req.CpElement()];
          // The answer is profile, element, length, then the value. A stored key is included,
          // which is why Shown hides the end of this confirm in the trace.
          data = {WF_CP_PROFILE_ID, req.CpElement(), static_cast<std::uint8_t>(e.size())};
          data.insert(data.end(), e.begin(), e.end());
        }
        break;
      case WF_CA_SET_ELEMENT_SUBTYPE: result = SetAlgorithmElement(bytes); break;
      case WF_CA_GET_ELEMENT_SUBTYPE:
        if (bytes.size() <= wf_request_wire::kCaElement || req.CaElement() == 0 ||
            req.CaElement() > WF_CA_ELEMENT_LAST) {
          result = WF_ERROR_INVALID_PARAM;
        } else {
          const Wrx700Bytes& e = algorithm_[req.CaElement()];
          data = {req.CaElement(), static_cast<std::uint8_t>(e.size())};
          data.insert(data.end(), e.begin(), e.end());
        }
        break;
      case WF_CM_CONNECT_SUBYTPE: result = Connect(bytes); break;
      case WF_CM_DISCONNECT_SUBYTPE: result = Disconnect(); break;
      case WF_CM_GET_CONNECTION_STATUS_SUBYTPE: data = {cstate_, 1}; break;
      case WF_SCAN_START_SUBTYPE: result = ScanStart(bytes); break;
      case WF_SCAN_GET_RESULTS_SUBTYPE:
        if (bytes.size() <= wf_request_wire::kScanIndex || req.ScanIndex() >= scanResults_.size()) {
          result = WF_ERROR_INVALID_PARAM;
        } else {
          // The leading 1 is the number of records in this answer; the host asks for results one
          // index at a time.
          data = {1};
          data.insert(data.end(), scanResults_[req.ScanIndex()].begin(), scanResults_[req.ScanIndex()].end());
        }
        break;
      default:
        Status("wrx700: request subtype %u is not modelled\n", sub);
        result = WF_ERROR_INVALID_SUBTYPE;
    }
  }
  // The header carries the link state after the request took effect: the confirm of a successful
  // connect already says that the connection is in progress. On an error it goes out without data.
  Wrx700Bytes confirm(wf_confirm_wire::kHeaderSize);
  (void)wf_confirm_wire::Emit({WF_MGMT_CONFIRM_TYPE, sub, result, cstate_}, MutViewOf(confirm));
  if (result == WF_SUCCESS) confirm.insert(confirm.end(), data.begin(), data.end());
  if (confirmLatency_ == 0) QueueMessage(std::move(confirm));
  else QueueLater(confirmLatency_, std::move(confirm));
}

std::uint8_t Wrx700::SetParam(std::uint8_t param, const std::uint8_t* value, std::size_t len) {
  switch (param) {
    case PARAM_MAC_ADDRESS:
      if (len != 6) return WF_ERROR_INVALID_PARAM;
      std::copy(value, value + 6, mac_.begin());
      return WF_SUCCESS;
    case PARAM_CONFIRM_DATA_TX_REQ:
      // Stored, but the module never confirms a transmission: the host
      // would take such a confirm for the answer to its next request.
      if (len != 1) return WF_ERROR_INVALID_PARAM;
      txConfirm_ = value[0];
      return WF_SUCCESS;
    case PARAM_TX_POWER: {
      if (len != 2) return WF_ERROR_INVALID_PARAM;
      // High byte first and signed: FF F6 means -10.
      const auto power = static_cast<std::int16_t>((value[0] << 8) | value[1]);
      if (power > kDefaultMaxTxPower) return WF_ERROR_INVALID_MAX_POWER;
      maxTxPower_ = static_cast<std::int8_t>(power);
      return WF_SUCCESS;
    }
    case PARAM_COMPARE_ADDRESS:
      if (len != 8 || value[0] < kFirstFilter || value[0] > kLastFilter || (value[1] != 0 && value[1] != 6))
        return WF_ERROR_INVALID_PARAM;
      // The value is slot, length, then six address bytes. Length 0 turns the slot off, because
      // ReceiveFrame looks only at slots whose length is 6.
      filters_[value[0]][0] = value[1];
      std::copy(value + 2, value + 8, filters_[value[0]].begin() + 1);
      return WF_SUCCESS;
    case PARAM_WRX700:
      if (len != 1 || value[0] != 1) return WF_ERROR_INVALID_PARAM;
      moduleMode_ = value[0];
      return WF_SUCCESS;
    case PARAM_WPA_TIMEOUT:
      if (len != 4) return WF_ERROR_INVALID_PARAM;
      // Low byte first, unlike the transmit power: 2C 01 00 00 means 300.
      wpaTimeout_ = std::uint32_t{value[0]} | std::uint32_t{value[1]} << 8 | std::uint32_t{value[2]} << 16 |
                    std::uint32_t{value[3]} << 24;
      return WF_SUCCESS;
    case PARAM_TX_MODE:
      if (len != 1 || value[0] > 2) return WF_ERROR_INVALID_PARAM;
      txMode_ = value[0];
      return WF_SUCCESS;
    case PARAM_REGIONAL_DOMAIN:
    case PARAM_SYSTEM_VERSION:
    case PARAM_FACTORY_SET_TX_MAX_POWER:
    case PARAM_CONNECT_CONTEXT: return WF_ERROR_INVALID_PARAM;  // read-only
    // Parameters the module knows but does not model are accepted without being stored.
    default: return param >= 1 && param <= PARAM_LAST ? WF_SUCCESS : WF_ERROR_INVALID_PARAM;
  }
}

std::uint8_t Wrx700::GetParam(std::uint8_t param, Wrx700Bytes* out) const {
  Wrx700Bytes v;
  switch (param) {
    case PARAM_MAC_ADDRESS: v.assign(mac_.begin(), mac_.end()); break;
    case PARAM_REGIONAL_DOMAIN: v = {0}; break;  // FCC: channels 1 to 11
    case PARAM_CONFIRM_DATA_TX_REQ: v = {txConfirm_}; break;
    case PARAM_TX_POWER: {
      // Widening through the signed type keeps the sign, so -10 is sent as FF F6.
      const auto p = static_cast<std::uint16_t>(static_cast<std::int16_t>(maxTxPower_));
      v = {static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p), 0, 0, 0, 0};
      break;
    }
    case PARAM_SYSTEM_VERSION: v = {rom_, patch_}; break;
    case PARAM_FACTORY_SET_TX_MAX_POWER: v = {static_cast<std::uint8_t>(kDefaultMaxTxPower), 0}; break;
    case PARAM_WRX700: v = {moduleMode_}; break;
    case PARAM_CONNECT_CONTEXT:
      v = {channel_};
      v.insert(v.end(), bssid_.begin(), bssid_.end());
      break;
    case PARAM_WPA_TIMEOUT:
      v = {static_cast<std::uint8_t>(wpaTimeout_), static_cast<std::uint8_t>(wpaTimeout_ >> 8),
           static_cast<std::uint8_t>(wpaTimeout_ >> 16), static_cast<std::uint8_t>(wpaTimeout_ >> 24)};
      break;
    case PARAM_TX_MODE: v = {txMode_}; break;
    default:
      // The other parameters have no value the module shows.
      if (param == 0 || param > PARAM_LAST) return WF_ERROR_INVALID_PARAM;
  }
  *out = {param, static_cast<std::uint8_t>(v.size())};
  // The answer is the parameter number, the value's length and the value. A valid parameter
  // without a modelled value gives length 0.
  out->insert(out->end(), v.begin(), v.end());
  return WF_SUCCESS;
}

std::uint8_t Wrx700::SetProfileElement(const Wrx700Bytes& bytes) {
  const wf_request_wire::Request req(ViewOf(bytes));
  if (bytes.size() < wf_request_wire::kCpData) return WF_ERROR_CP_INVALID_DATA_LENGTH;
  if (req.CpProfile() != WF_CP_PROFILE_ID) return WF_ERROR_CP_INVALID_PROFILE_ID;
  const std::uint8_t element = req.CpElement();
  const std::size_t len = req.CpLength();
  // The declared length must match the bytes present exactly, so truncated messages and trailing
  // bytes are both refused. The checks all come before the assignment, so a refused request leaves
  // the old value in place.
  if (req.CpData().Length() != len) return WF_ERROR_CP_INVALID_DATA_LENGTH;
  const std::uint8_t* d = req.CpData().Data();
  switch (element) {
    case WF_CP_ELEMENT_SSID:
      if (len > kMaxSsid) return WF_ERROR_CP_INVALID_SSID_LENGTH;
      break;
    case WF_CP_ELEMENT_BSSID:
      if (len != 6) return WF_ERROR_CP_INVALID_DATA_LENGTH;
      break;
    case WF_CP_ELEMENT_SECURITY:
      // The value is mode, key index, then the key: a 5-byte WEP key makes 7 bytes, and an open
      // network needs just the first 2.
      if (len < 2) return WF_ERROR_CP_INVALID_DATA_LENGTH;
      if (d[0] > WF_SECURITY_WPA_ENTERPRISE) return WF_ERROR_CP_INVALID_SECURITY_TYPE;
      if (d[1] > 3) return WF_ERROR_CP_INVALID_WEP_KEY_ID;
      if (!KeyFits(d[0], len - 2)) return WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH;
      break;
    case WF_CP_ELEMENT_NETWORK_TYPE:
      if (len != 1) return WF_ERROR_CP_INVALID_DATA_LENGTH;
      if (d[0] < 1 || d[0] > 4) return WF_ERROR_CP_INVALID_NETWORK_TYPE;
      break;
    case WF_CP_ELEMENT_WEP_KEY_INDEX:
      if (len != 1) return WF_ERROR_CP_INVALID_DATA_LENGTH;
      if (d[0] > 3) return WF_ERROR_CP_INVALID_WEP_KEY_ID;
      break;
    case WF_CP_ELEMENT_ADHOC_BEHAVIOR:
    case WF_CP_ELEMENT_SSID_TYPE:
    case WF_CP_ELEMENT_WEPKEY_TYPE:
      if (len != 1) return WF_ERROR_CP_INVALID_DATA_LENGTH;
      break;
    case WF_CP_ELEMENT_UPDATE_PMK:
      if (len != 32) return WF_ERROR_CP_INVALID_DATA_LENGTH;
      break;
    default: return WF_ERROR_CP_INVALID_ELEMENT_TYPE;  // the credentials element is read only
  }
  profile_[element].assign(d, d + len);
  return WF_SUCCESS;
}

std::uint8_t Wrx700::SetAlgorithmElement(const Wrx700Bytes& bytes) {
  const wf_request_wire::Request req(ViewOf(bytes));
  if (bytes.size() < wf_request_wire::kCaData) return WF_ERROR_INVALID_PARAM;
  const std::uint8_t element = req.CaElement();
  const std::size_t len = req.CaLength();
  if (element == 0 || element > WF_CA_ELEMENT_LAST || req.CaData().Length() != len) return WF_ERROR_INVALID_PARAM;
  const std::uint8_t* d = req.CaData().Data();
  switch (element) {
    case WF_CA_ELEMENT_SCANTYPE:
      if (len != 1 || d[0] < 1 || d[0] > 2) return WF_ERROR_CP_INVALID_SCAN_TYPE;
      break;
    case WF_CA_ELEMENT_CHANNEL_LIST:
      // An empty channel list passes. One channel outside 1 to 14 causes the whole list to be
      // refused.
      if (len > WF_MAX_CHANNELS || std::any_of(d, d + len, [](std::uint8_t c) { return c < 1 || c > 14; }))
        return WF_ERROR_CP_INVALID_CHANNEL_LIST_LENGTH;
      break;
    case WF_CA_ELEMENT_CP_LIST:
      if (len > 8) return WF_ERROR_CP_INVALID_CP_LIST;
      break;
    case WF_CA_ELEMENT_LISTEN_INTERVAL:
    case WF_CA_ELEMENT_MIN_CHANNEL_TIME:
    case WF_CA_ELEMENT_MAX_CHANNEL_TIME:
    case WF_CA_ELEMENT_PROBE_DELAY:
    case WF_CA_ELEMENT_DTIM_INTERVAL:
    case WF_CA_ELEMENT_BEACON_PERIOD:
      if (len != 2) return WF_ERROR_INVALID_PARAM;
      break;
    default:
      // The elements not named above take a single byte.
      if (len != 1) return WF_ERROR_INVALID_PARAM;
  }
  algorithm_[element].assign(d, d + len);
  return WF_SUCCESS;
}

// ---- Connection ---------------------------------------------------------------------------------

Wrx700Air::Profile Wrx700::CurrentProfile() const {
  Wrx700Air::Profile p;
  p.ssid = profile_[WF_CP_ELEMENT_SSID];
  const Wrx700Bytes& type = profile_[WF_CP_ELEMENT_NETWORK_TYPE];
  // A forced element may be empty, so type 1, the default after a reset, stands in. In the same
  // way a security element under 2 bytes leaves the profile's security fields untouched.
  p.networkType = type.empty() ? 1 : type[0];
  const Wrx700Bytes& sec = profile_[WF_CP_ELEMENT_SECURITY];
  if (sec.size() >= 2) {
    p.securityMode = sec[0];
    p.wepKeyIndex = sec[1];
    p.key.assign(sec.begin() + 2, sec.end());
  }
  return p;
}

unsigned Wrx700::RetryLimit() const {
  const Wrx700Bytes& e = algorithm_[WF_CA_ELEMENT_LIST_RETRY_COUNT];
  // An empty element counts as no retries, which leaves one attempt.
  return e.empty() ? 0 : e[0];
}

std::uint8_t Wrx700::Connect(const Wrx700Bytes& bytes) {
  const wf_request_wire::Request req(ViewOf(bytes));
  if (bytes.size() < wf_request_wire::kConnectSize || req.ConnectProfile() != WF_CP_PROFILE_ID)
    return WF_ERROR_CP_INVALID_PROFILE_ID;
  // A new connection may start only from rest or after a permanent loss, so two chains of attempts
  // cannot run side by side.
  if (cstate_ != WF_CSTATE_NOT_CONNECTED && cstate_ != WF_CSTATE_CONNECTION_PERMANENTLY_LOST)
    return WF_ERROR_ALREADY_CONNECTING;
  cstate_ = WF_CSTATE_CONNECTION_IN_PROGRESS;
  const unsigned epoch = ++linkEpoch_;
  // The confirm's latency is added so that the outcome of the join comes after the confirm of the
  // request.
  After(confirmLatency_ + kJoinTime, [this, epoch] { Attempt(Link::kJoin, 1, 0, epoch); });
  return WF_SUCCESS;
}

void Wrx700::Attempt(Link kind, unsigned attempt, std::uint8_t lossReason, unsigned epoch) {
  // A disconnect, a loss or a reset since this attempt was scheduled has raised the epoch, and the
  // attempt ends without a trace.
  if (epoch != linkEpoch_) return;
  Wrx700Air::JoinResult r;
  // This failure stands when no air is attached, as no network can be found then.
  r.failure = kNoSuitableAp;
  if (air_ != nullptr) r = air_->Join(CurrentProfile(), algorithm_[WF_CA_ELEMENT_CHANNEL_LIST]);
  if (r.joined) {
    const bool adhoc = CurrentProfile().networkType == 2;
    cstate_ = adhoc ? WF_CSTATE_CONNECTED_ADHOC : WF_CSTATE_CONNECTED_INFRASTRUCTURE;
    channel_ = r.channel;
    bssid_ = r.bssid;
    if (kind == Link::kJoin) Indicate(WF_EVENT_CONNECTION_ATTEMPT_STATUS_SUBTYPE, {WF_CONNECTION_ATTEMPT_SUCCESSFUL, 0});
    else Indicate(WF_EVENT_CONNECTION_LOST_SUBTYPE, {WF_CONNECTION_REESTABLISHED, 0});
    return;
  }
  // The limit counts retries, not attempts: with a limit of 2, attempts 1 and 2 are followed by
  // another and attempt 3 is the last. The report for every failure uses the same bound, so the
  // last failure is reported only once, below.
  const unsigned limit = RetryLimit();
  // (A reconnection's failures stay quiet: its temporary loss was told.)
  if (reportEveryFailure_ && kind == Link::kJoin && (limit == WF_RETRY_FOREVER || attempt <= limit))
    Indicate(WF_EVENT_CONNECTION_ATTEMPT_STATUS_SUBTYPE, {r.failure, r.detail});
  if (limit == WF_RETRY_FOREVER || attempt <= limit) {
    After(kRetryInterval, [this, kind, attempt, lossReason, epoch] { Attempt(kind, attempt + 1, lossReason, epoch); });
    return;
  }
  // A failed first join returns to rest, whereas a failed reconnection ends as a permanent loss
  // and repeats the reason of the original loss.
  if (kind == Link::kJoin) {
    cstate_ = WF_CSTATE_NOT_CONNECTED;
    Indicate(WF_EVENT_CONNECTION_ATTEMPT_STATUS_SUBTYPE, {r.failure, r.detail});
  } else {
    cstate_ = WF_CSTATE_CONNECTION_PERMANENTLY_LOST;
    Indicate(WF_EVENT_CONNECTION_LOST_SUBTYPE, {WF_CONNECTION_PERMANENTLY_LOST, lossReason});
  }
}

std::uint8_t Wrx700::Disconnect() {
  // Refused while a join or reconnection is still under way; only an established link can be given
  // up.
  if (cstate_ != WF_CSTATE_CONNECTED_INFRASTRUCTURE && cstate_ != WF_CSTATE_CONNECTED_ADHOC)
    return WF_ERROR_DISCONNECT_FAILED;
  // Makes a pending beacon loss void, so the host is not told of losing a link it has closed
  // itself.
  ++linkEpoch_;
  cstate_ = WF_CSTATE_NOT_CONNECTED;
  channel_ = 0;
  bssid_ = {};
  if (air_ != nullptr) air_->Leave();
  // Sent later than the confirm by the disconnect time, so the host sees the two in that order.
  QueueLater(confirmLatency_ + kDisconnectTime, {WF_MGMT_INDICATE_TYPE, WF_EVENT_DISCONNECT_DONE_SUBTYPE});
  return WF_SUCCESS;
}

std::uint8_t Wrx700::ScanStart(const Wrx700Bytes& bytes) {
  if (bytes.size() < wf_request_wire::kScanSize) return WF_ERROR_INVALID_PARAM;
  const std::uint8_t what = bytes[wf_request_wire::kScanWhat];
  if (what != kScanAllNetworks && what != WF_CP_PROFILE_ID) return WF_ERROR_CP_INVALID_PROFILE_ID;
  if (cstate_ == WF_CSTATE_CONNECTION_IN_PROGRESS || cstate_ == WF_CSTATE_RECONNECTION_IN_PROGRESS)
    return WF_ERROR_HOST_SCAN_NOT_ALLOWED;
  // The profile's SSID is read when the scan ends, not when it starts. With no air attached the
  // host still gets its indication, with a count of 0.
  After(confirmLatency_ + kScanTime, [this, what] {
    scanResults_ = air_ != nullptr ? air_->Scan() : std::vector<Wrx700Air::ScanRecord>{};
    // A scan for the profile keeps the networks with its SSID (an empty
    // SSID names none in particular: every network).
    const Wrx700Bytes& ssid = profile_[WF_CP_ELEMENT_SSID];
    if (what == WF_CP_PROFILE_ID && !ssid.empty())
      std::erase_if(scanResults_, [&ssid](const Wrx700Air::ScanRecord& r) {
        const wf_scan_wire::Record record(tcpip_wire::View(r.data(), static_cast<std::uint32_t>(r.size())));
        // Only the stated length of the name is compared, so whatever fills the rest of the
        // record's field does not matter.
        const tcpip_wire::View name = record.Ssid().Prefix(record.SsidLen());
        return !std::equal(ssid.begin(), ssid.end(), name.Data(), name.Data() + name.Length());
      });
    // The indication gives the count in one byte, so more than 255 results could not be announced.
    if (scanResults_.size() > 255) scanResults_.resize(255);
    Indicate(WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, {static_cast<std::uint8_t>(scanResults_.size())});
  });
  return WF_SUCCESS;
}

void Wrx700::SilenceAccessPoint() {
  if (cstate_ != WF_CSTATE_CONNECTED_INFRASTRUCTURE && cstate_ != WF_CSTATE_CONNECTED_ADHOC) return;
  const Wrx700Bytes& timeout = algorithm_[WF_CA_ELEMENT_BEACON_TIMEOUT];
  // Without a beacon time-out the module never notices.
  if (timeout.empty() || timeout[0] == 0) return;
  // The epoch ties the time-out to this link: if it ends in another way first, the loss is not
  // reported. The action is likewise fixed now, so a later change of the element does not affect
  // this loss.
  const unsigned epoch = linkEpoch_;
  const Wrx700Bytes& action = algorithm_[WF_CA_ELEMENT_BEACON_TIMEOUT_ACTION];
  const bool reconnect = !action.empty() && action[0] == WF_ATTEMPT_TO_RECONNECT;
  After(timeout[0] * kBeaconUnit, [this, epoch, reconnect] {
    if (epoch == linkEpoch_) Lost(kBeaconLost, reconnect);
  });
  NoteActivity();
}

void Wrx700::Deauthenticate(std::uint8_t reason) {
  if (cstate_ != WF_CSTATE_CONNECTED_INFRASTRUCTURE && cstate_ != WF_CSTATE_CONNECTED_ADHOC) return;
  const Wrx700Bytes& action = algorithm_[WF_CA_ELEMENT_DEAUTH_ACTION];
  // The mask keeps bit 7 free for the marker, so only the low seven bits of the given reason
  // survive.
  Lost(static_cast<std::uint8_t>(kDeauthReceived | (reason & 0x7F)),
       !action.empty() && action[0] == WF_ATTEMPT_TO_RECONNECT);
  NoteActivity();
}

void Wrx700::Lost(std::uint8_t reason, bool reconnect) {
  // Raised first, so that anything still pending for the old link is void and only the
  // reconnection started below can act.
  const unsigned epoch = ++linkEpoch_;
  if (air_ != nullptr) air_->Leave();
  if (!reconnect) {
    cstate_ = WF_CSTATE_CONNECTION_PERMANENTLY_LOST;
    Indicate(WF_EVENT_CONNECTION_LOST_SUBTYPE, {WF_CONNECTION_PERMANENTLY_LOST, reason});
    return;
  }
  // The state is set before the indication goes out, so a host that asks for the status on
  // receiving it gets the new one.
  cstate_ = WF_CSTATE_RECONNECTION_IN_PROGRESS;
  Indicate(WF_EVENT_CONNECTION_LOST_SUBTYPE, {WF_CONNECTION_TEMPORARILY_LOST, reason});
  After(kRetryInterval, [this, reason, epoch] { Attempt(Link::kReconnect, 1, reason, epoch); });
}

void Wrx700::DefaultElements() {
  for (auto& e : profile_) e.clear();
  profile_[WF_CP_ELEMENT_SECURITY] = {WF_SECURITY_OPEN, 0};
  profile_[WF_CP_ELEMENT_NETWORK_TYPE] = {1};
  profile_[WF_CP_ELEMENT_WEPKEY_TYPE] = {1};
  for (auto& e : algorithm_) e.clear();
  algorithm_[WF_CA_ELEMENT_SCANTYPE] = {1};
  algorithm_[WF_CA_ELEMENT_RSSI] = {0};
  // By default a join never gives up, so the host hears of failed attempts only if it sets a limit
  // or every failure is reported.
  algorithm_[WF_CA_ELEMENT_LIST_RETRY_COUNT] = {WF_RETRY_FOREVER};
  algorithm_[WF_CA_ELEMENT_EVENT_NOTIFICATION_ACTION] = {0};
  algorithm_[WF_CA_ELEMENT_BEACON_TIMEOUT_ACTION] = {WF_ATTEMPT_TO_RECONNECT};
  algorithm_[WF_CA_ELEMENT_DEAUTH_ACTION] = {WF_ATTEMPT_TO_RECONNECT};
  algorithm_[WF_CA_ELEMENT_LISTEN_INTERVAL] = {0, 1};
  algorithm_[WF_CA_ELEMENT_BEACON_TIMEOUT] = {40};
  algorithm_[WF_CA_ELEMENT_SCAN_COUNT] = {1};
  // Two-byte elements are stored high byte first: 00 C8 is 200, and 01 90 below is 400.
  algorithm_[WF_CA_ELEMENT_MIN_CHANNEL_TIME] = {0x00, 0xC8};
  algorithm_[WF_CA_ELEMENT_MAX_CHANNEL_TIME] = {0x01, 0x90};
  algorithm_[WF_CA_ELEMENT_PROBE_DELAY] = {0x00, 0x14};
  algorithm_[WF_CA_ELEMENT_DTIM_INTERVAL] = {0, 1};
  algorithm_[WF_CA_ELEMENT_BEACON_PERIOD] = {0, 100};
}

void Wrx700::DefaultParams() {
  // An address the host has set is lost on reset; the factory address returns, and the filters are
  // switched off with it.
  mac_ = factory_;
  txMode_ = 0;
  txConfirm_ = 1;
  moduleMode_ = 0;
  wpaTimeout_ = 0;
  maxTxPower_ = kDefaultMaxTxPower;
  for (auto& f : filters_) f = {};
  channel_ = 0;
  bssid_ = {};
  scanResults_.clear();
}

const Wrx700Bytes& Wrx700::ProfileElement(std::uint8_t element) const {
  // The function returns a reference, so the empty answer for a number out of range must outlive
  // the call.
  static const Wrx700Bytes kNone;
  return element < profile_.size() ? profile_[element] : kNone;
}

const Wrx700Bytes& Wrx700::AlgorithmElement(std::uint8_t element) const {
  static const Wrx700Bytes kNone;
  return element < algorithm_.size() ? algorithm_[element] : kNone;
}

// ---- Events and the trace -----------------------------------------------------------------------

void Wrx700::After(Nanos delay, std::function<void()> fn) {
  // The event needs a key of its own, since the id from Schedule is not known until after the
  // callback has been built.
  const std::uint64_t seq = nextEvent_++;
  events_[seq] = Schedule(Now() + delay, [this, seq, fn = std::move(fn)] {
    // Removed before the work runs, so that a CancelAll inside it does not try to cancel the event
    // that is running.
    events_.erase(seq);
    fn();
    // The work may have raised or cleared interrupt flags, so callbacks need not update the output
    // themselves.
    DriveLine();
  });
}

void Wrx700::CancelAll() {
  // The callbacks capture this object and assume the state they were scheduled in, so a reset and
  // the destructor both have to drop them.
  for (const auto& [seq, id] : events_) Cancel(id);
  events_.clear();
}

void Wrx700::Log(std::string line) {
  if (tracing_) trace_.push_back(std::move(line));
}

std::string Wrx700::Shown(const Wrx700Bytes& m, bool fromHost) {
  // How many leading bytes may be shown; the rest of such a message is a
  // key, a pass phrase, a PIN or key material.
  const tcpip_wire::View v = ViewOf(m);
  // Everything is shown unless one of the cases below lowers the limit. A new message that carries
  // a key needs a case of its own here, or the key will appear in the trace.
  std::size_t open = m.size();
  if (fromHost) {
    const wf_request_wire::Request r(v);
    if (r.Type() == WF_MGMT_REQUEST_TYPE && r.Subtype() == WF_CP_SET_ELEMENT_SUBTYPE &&
        r.CpElement() == WF_CP_ELEMENT_SECURITY)
      open = wf_request_wire::kCpData + 2;  // the mode and the key index
    if (r.Type() == WF_MGMT_REQUEST_TYPE && r.Subtype() == WF_CP_SET_ELEMENT_SUBTYPE &&
        r.CpElement() == WF_CP_ELEMENT_UPDATE_PMK)
      open = wf_request_wire::kCpData;
    if (r.Type() == WF_MGMT_REQUEST_TYPE && r.Subtype() == WF_SET_PARAM_SUBTYPE && r.Param() == PARAM_SET_PSK)
      open = wf_request_wire::kParamValue;
  } else if (wf_indicate_wire::Header(v).Type() == WF_MGMT_INDICATE_TYPE) {
    if (wf_indicate_wire::Header(v).Subtype() == WF_EVENT_KEY_CALCULATION_REQUEST_SUBTYPE) open = wf_indicate_wire::kData;
  } else if (wf_confirm_wire::Header(v).Subtype() == WF_CP_GET_ELEMENT_SUBTYPE) {
    // The confirm does not repeat the request, so the element number inside the answer decides
    // what is hidden.
    const std::uint8_t element = v.U8(wf_confirm_wire::kCpElement);
    if (element == WF_CP_ELEMENT_SECURITY) open = wf_confirm_wire::kCpData + 2;
    if (element == WF_CP_ELEMENT_UPDATE_PMK) open = wf_confirm_wire::kCpData;
  }
  // An error confirm or a truncated request can be shorter than the part that may be shown, so the
  // limit must not run past the end.
  open = std::min(open, m.size());
  std::string s = Hex(m.data(), open);
  // The count is kept so that the trace still shows how long the key was: a 5-byte WEP key ends in
  // "<5 secret bytes>".
  if (open < m.size()) s += Format(" <%u secret bytes>", static_cast<unsigned>(m.size() - open));
  return s;
}

}  // namespace sim
