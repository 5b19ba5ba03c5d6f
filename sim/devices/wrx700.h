// The board's Wi-Fi module, a WRX700, wired as the board's description says
// (WRX700_WIRING; on this board SPI channel 1, chip select RD9, reset RF0,
// hibernation RF1): chip select active low (the board pulls it up), pin
// reset active low (the module is held in reset while the pin is low, which
// it is while the pin floats), hibernation high (the module is off). Its
// interrupt output is RE8 (external interrupt 1), low while the module has
// something to report. Registers, windows and framing are named in
// tcpip/wifi/wf_registers.h.
//
// SPI: one byte each way per transfer; the module sends 0x00 during the
// command byte. A read answers from the second byte on (16-bit registers
// most significant byte first); a data register streams bytes at its
// window's index, which advances with every byte and is kept across
// frames. A register write takes effect when chip select rises, data bytes
// as they arrive. The interrupt output is recomputed after every frame and
// every event: low exactly while (host interrupt & mask) != 0, where the
// host interrupt's bit 0x01 is (second-level & its mask) != 0 and ignores
// writes.
//
// Reset values (power-on, pin reset, hibernation, host-control reset):
// host interrupt 0, mask 0, second-level 0 and its mask 0, host control 0,
// power control 0, indirect index 0, every window empty with index 0 and
// control registers 0 except window 1, which holds the scratch buffer
// (1024 bytes); pools full (data 6088 bytes, management 1024); queues
// empty; connection state 1 (not connected); profile and connection
// algorithm at their defaults; parameters at their defaults (the factory
// address stays). A reset drops a connection without an indication. After
// a reset the module boots (5 ms): until then the reset status (indirect
// 0x2A) reads 0 and the transmit space registers read 0.
//
// Moves: a write of a window's control register 0 starts one; it completes
// kMoveLatency after the frame ends (never inside it), sets the window's
// completion bit and leaves its result in control register 1. Mounting a
// received item takes the head of its queue (window 0: data, window 2:
// management); the module raises 0x80 or 0x40 once per item it offers and
// offers the next one when the host mounts one, so every signal leads to
// exactly one mount. A request handed over in window 3 is answered with one
// confirm kConfirmLatency after the move's completion (0: at the same
// instant), before any indication the request causes.
//
// The air behind the module is a hook (Wrx700Air): access points to join
// and scan. Received data frames queue (8 at most) while the module is
// connected; frames the host sends are kept and passed to the hook.
//
// Misuse (sim::Misuse: logged, a failure in strict mode): an unknown
// register or command, a write of a read-only register, a frame shorter or
// longer than its register, a data byte past the end of a window's buffer
// or with none mounted, a move while another runs, a mount or allocation
// into an occupied window, a hand-over, free or checksum with nothing
// mounted, a move code the window does not take, a request that is not
// one (wrong type, longer than its buffer), a data frame with a bad
// header, an SPI frame while the module is held in reset, hibernating or
// still booting (beyond the reset, power and status registers), chip select
// rising in the middle of a byte, an SPI mode other than 0 or 3.
//
// Secrets (keys, pass phrases, PINs) are never shown: the trace and every
// report give their length only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/sim.h"
#include "sim/core/spi_bus.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wf_scan.h"

namespace sim {

using Wrx700Bytes = std::vector<std::uint8_t>;

// What the module finds on the air. Tests implement it (and later the
// simulated access points); without one the module finds nothing.
class Wrx700Air {
 public:
  // The connection profile as the module holds it.
  struct Profile {
    Wrx700Bytes ssid;
    std::uint8_t networkType = 1;
    std::uint8_t securityMode = 0;
    std::uint8_t wepKeyIndex = 0;
    Wrx700Bytes key;  // never logged
  };
  struct JoinResult {
    bool joined = false;
    std::uint8_t failure = 0;  // the failure code when not joined
    std::uint8_t detail = 0;   // its status or reason code
    std::uint8_t channel = 0;
    std::array<std::uint8_t, 6> bssid{};
  };
  static constexpr std::size_t kScanRecordSize = wf_scan_wire::kSize;
  using ScanRecord = std::array<std::uint8_t, kScanRecordSize>;

  virtual ~Wrx700Air() = default;
  // One attempt to join with the profile on the channels (none: every
  // channel of the domain).
  virtual JoinResult Join(const Profile& profile, const Wrx700Bytes& channels) = 0;
  // The networks a scan finds, as the module reports them.
  virtual std::vector<ScanRecord> Scan() { return {}; }
  // A frame the module sends while connected: destination, the module's
  // address, EtherType, payload.
  virtual void Transmit(const Wrx700Bytes& frame) { (void)frame; }
  // The module's connection ended (lost, disconnected, or the module
  // reset).
  virtual void Leave() {}
};

class Wrx700 final : public spi::Slave {
 public:
  static constexpr std::uint32_t kDataPool = 4u * 1522u;
  static constexpr std::uint32_t kMgmtPool = 1024;
  static constexpr std::uint16_t kScratchSize = 1024;
  static constexpr std::size_t kRxQueueLimit = 8;
  static constexpr std::uint8_t kDefaultRom = 0x31;
  static constexpr std::uint8_t kDefaultPatch = 0x02;
  static constexpr std::array<std::uint8_t, 6> kDefaultFactoryAddress = {0x02, 0x00, 0x57, 0x52, 0x58, 0x01};
  static constexpr std::int8_t kDefaultMaxTxPower = 18;

  // Timing (simulated time).
  static constexpr Nanos kBootTime = 5000000;             // reset released to boot done
  static constexpr Nanos kDefaultMoveLatency = 20000;     // control word's frame end to completion
  static constexpr Nanos kDefaultConfirmLatency = 100000; // request's hand-over to its confirm
  static constexpr Nanos kWakeLatency = 300000;           // power control 0 to awake
  static constexpr Nanos kJoinTime = 200000000;           // scan and join of one attempt
  static constexpr Nanos kRetryInterval = 1000000000;     // between attempts
  static constexpr Nanos kScanTime = 100000000;
  static constexpr Nanos kDisconnectTime = 1000000;       // confirm to the disconnect-done indication
  static constexpr Nanos kBeaconUnit = 102400000;         // one beacon time-out unit

  struct Counters {
    std::uint32_t spiFrames = 0;
    std::uint32_t moves = 0;
    std::uint32_t requests = 0;
    std::uint32_t confirms = 0;
    std::uint32_t indications = 0;
    std::uint32_t mgmtMounts = 0;
    std::uint32_t dataMounts = 0;
    std::uint32_t emptyMounts = 0;     // a mount with nothing queued
    std::uint32_t rxFrames = 0;        // queued for the host
    std::uint32_t rxDropped = 0;       // not connected, filtered, bad or queue full: all of them
    std::uint32_t rxDroppedNoLink = 0;     // not booted or not connected
    std::uint32_t rxDroppedFilter = 0;     // to an address the module does not take
    std::uint32_t rxDroppedBad = 0;        // shorter than a header, or a length for a type
    std::uint32_t rxDroppedQueueFull = 0;
    std::uint32_t txFrames = 0;        // sent on the air
    std::uint32_t txDropped = 0;       // not connected or bad
    std::uint32_t resets = 0;          // boots started
    std::uint32_t asleepAccesses = 0;  // frames while asleep
  };

  // Powered on, on its channel and listening to its pins: held in reset
  // while the reset pin is low.
  explicit Wrx700(const WRX700_WIRING& wiring);
  ~Wrx700() override;
  Wrx700(const Wrx700&) = delete;
  Wrx700& operator=(const Wrx700&) = delete;

  // ---- Configuration (tests; kept across resets) ----
  void SetFactoryAddress(const std::array<std::uint8_t, 6>& mac) { factory_ = mac; }
  void SetRomVersion(std::uint8_t rom, std::uint8_t patch) {
    rom_ = rom;
    patch_ = patch;
  }
  void SetAir(Wrx700Air* air) { air_ = air; }
  void SetMoveLatency(Nanos ns) { moveLatency_ = ns; }
  // 0 raises a confirm at the same instant as its hand-over's completion.
  void SetConfirmLatency(Nanos ns) { confirmLatency_ = ns; }
  // The module never finishes booting.
  void SetBootNeverCompletes(bool never) { bootNever_ = never; }
  // Once asleep, the module never wakes (power control 0 is ignored).
  void SetNeverWakes(bool never) { neverWakes_ = never; }
  // The next request of this subtype (and, for parameter requests, of this
  // parameter; 0: any) is confirmed with `result` and has no effect.
  void RejectNext(std::uint8_t subtype, std::uint8_t result, std::uint8_t param = 0);
  // Every failed attempt of a connect is reported (indication 6), retries
  // or not: a test option, so that a test sees each failure while the
  // module retries for ever.
  void SetReportEveryFailure(bool on) { reportEveryFailure_ = on; }
  // An element as the module would answer it, bypassing the checks of a
  // set request: for tests of what the host does with answers no request
  // could leave (a security element shorter than its mode and index, a
  // channel list longer than 14).
  void ForceProfileElement(std::uint8_t element, const Wrx700Bytes& data);
  void ForceAlgorithmElement(std::uint8_t element, const Wrx700Bytes& data);
  // Bytes of a pool held by the module's own use (0 gives them back).
  void HoldDataPool(std::uint32_t bytes);
  void HoldMgmtPool(std::uint32_t bytes);

  // ---- The air (tests) ----
  // A frame from the air: destination, source, EtherType, payload. False
  // when the module drops it.
  bool ReceiveFrame(const Wrx700Bytes& frame);
  // A received data packet as the module would hold it in window 0 (type,
  // subtype, SNAP header, addresses, EtherType, payload), queued whatever
  // it holds: for tests of packets the module would not make itself.
  void QueueDataPacket(const Wrx700Bytes& packet);
  // A management message as the module would send it (an indication): it
  // joins the queue and is offered as any other. Tests only send what the
  // host handles.
  void QueueManagementMessage(const Wrx700Bytes& message);
  // The access point falls silent: after the beacon time-out the module
  // reports the loss (and reconnects when the beacon action says so).
  void SilenceAccessPoint();
  // The access point deauthenticates the module with this 802.11 reason.
  void Deauthenticate(std::uint8_t reason);

  // ---- Views (tests) ----
  [[nodiscard]] std::uint8_t ConnectionState() const { return cstate_; }
  [[nodiscard]] bool Booted() const { return booted_; }
  // PS-poll is on (the last power-mode request's mode), and the module is
  // in low power now.
  [[nodiscard]] bool PsPoll() const { return psPoll_; }
  [[nodiscard]] bool Asleep() const { return asleep_; }
  [[nodiscard]] bool LineLow() const;
  [[nodiscard]] std::uint16_t Register(std::uint8_t reg) const;
  [[nodiscard]] const Counters& counters() const { return counters_; }
  // Called with every request as it is handed over, before it is handled
  // (tests: what else had happened by then).
  void SetRequestHook(std::function<void(const Wrx700Bytes&)> hook) { requestHook_ = std::move(hook); }
  // Every request handed over, whole (tests only: the bytes may hold keys).
  [[nodiscard]] const std::vector<Wrx700Bytes>& Requests() const { return requests_; }
  [[nodiscard]] const std::vector<Wrx700Bytes>& Transmitted() const { return transmitted_; }
  [[nodiscard]] const Wrx700Bytes& ProfileElement(std::uint8_t element) const;
  [[nodiscard]] const Wrx700Bytes& AlgorithmElement(std::uint8_t element) const;
  [[nodiscard]] std::array<std::uint8_t, 6> Address() const { return mac_; }
  [[nodiscard]] std::size_t QueuedManagement() const { return mgmtQueue_.size(); }
  [[nodiscard]] std::size_t QueuedData() const { return rxQueue_.size(); }
  [[nodiscard]] std::uint16_t AnalogRegister(unsigned port, unsigned address) const;

  // The trace: one line per SPI frame, move, message and line change (see
  // wrx700.cpp for the forms), kept while tracing is on.
  void SetTracing(bool on) { tracing_ = on; }
  [[nodiscard]] const std::vector<std::string>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

  // spi::Slave
  std::uint8_t Exchange(std::uint8_t mosi) override;

 private:
  enum class Kind : std::uint8_t { kNone, kDataRx, kDataTx, kMgmtRx, kMgmtTx, kScratch };
  struct Window {
    Kind kind = Kind::kNone;
    Wrx700Bytes bytes;          // unused while the window holds the scratch buffer
    std::uint16_t allocated = 0; // pool bytes the buffer holds
    std::uint16_t index = 0;
    std::uint16_t ctrl0 = 0;
    std::uint16_t ctrl1 = 0;
  };
  enum class Phase : std::uint8_t { kCommand, kRegRead, kRegWrite, kDataRead, kDataWrite, kIgnore };
  struct Reject {
    std::uint8_t subtype, result, param;
  };
  enum class Link : std::uint8_t { kJoin, kReconnect };

  // Pins and power.
  void ChipSelect(bool level);
  void ResetPin(bool level);
  void HibernatePin(bool level);
  [[nodiscard]] bool Powered() const { return !hibernating_ && !pinReset_; }
  void PowerChanged(bool wasPowered);
  void Reset();
  void StartBoot();
  void DriveLine();

  // Frames.
  void Begin();
  void End();
  [[nodiscard]] std::uint8_t Command(std::uint8_t mosi);
  [[nodiscard]] unsigned Width(std::uint8_t reg) const;
  [[nodiscard]] bool AllowedWhileBooting(std::uint8_t reg) const;
  [[nodiscard]] std::uint16_t ReadRegister(std::uint8_t reg) const;
  // False when the write is not to be traced on its own (the analog
  // bit-bang writes, traced as one line).
  bool WriteRegister(std::uint8_t reg, std::uint16_t value);
  bool WriteHostControl(std::uint16_t value);
  void WritePowerControl(std::uint16_t value);
  [[nodiscard]] int DataWindow(std::uint8_t reg) const;
  [[nodiscard]] int WindowOf(std::uint8_t reg, const std::uint8_t (&table)[6]) const;
  [[nodiscard]] std::uint8_t* At(Window& w, std::uint16_t index);
  [[nodiscard]] std::uint16_t Length(const Window& w) const;

  // Moves.
  void StartMove(unsigned window, std::uint16_t word);
  void CompleteMove();
  [[nodiscard]] std::uint16_t Mount(unsigned window);
  [[nodiscard]] std::uint16_t Allocate(unsigned window, Kind kind, std::uint32_t* pool, std::uint16_t size);
  void Release(Window& w);
  void HandOver(unsigned window, std::uint16_t size);
  [[nodiscard]] std::uint16_t Checksum(unsigned window, std::uint16_t size);
  [[nodiscard]] bool Occupied(unsigned window, const char* what);

  // Queues and signals.
  void Offer();
  void QueueMessage(Wrx700Bytes message);
  void QueueLater(Nanos delay, Wrx700Bytes message);
  void Indicate(std::uint8_t subtype, std::initializer_list<std::uint8_t> data);

  // Requests.
  void HandleRequest(const Wrx700Bytes& req);
  [[nodiscard]] std::uint8_t SetParam(std::uint8_t param, const std::uint8_t* value, std::size_t len);
  [[nodiscard]] std::uint8_t GetParam(std::uint8_t param, Wrx700Bytes* out) const;
  [[nodiscard]] std::uint8_t SetProfileElement(const Wrx700Bytes& req);
  [[nodiscard]] std::uint8_t SetAlgorithmElement(const Wrx700Bytes& req);
  [[nodiscard]] std::uint8_t Connect(const Wrx700Bytes& req);
  [[nodiscard]] std::uint8_t Disconnect();
  [[nodiscard]] std::uint8_t ScanStart(const Wrx700Bytes& req);
  void Attempt(Link kind, unsigned attempt, std::uint8_t lossReason, unsigned epoch);
  [[nodiscard]] Wrx700Air::Profile CurrentProfile() const;
  [[nodiscard]] unsigned RetryLimit() const;
  void Lost(std::uint8_t reason, bool reconnect);
  void DefaultElements();
  void DefaultParams();
  void TransmitFrame(const Wrx700Bytes& buffer, std::uint16_t size);

  // Events of the module, cancelled at every reset.
  void After(Nanos delay, std::function<void()> fn);
  void CancelAll();

  void Log(std::string line);
  [[nodiscard]] static std::string Shown(const Wrx700Bytes& message, bool fromHost);

  WRX700_WIRING wiring_;
  int csListener_ = 0, resetListener_ = 0, hibernateListener_ = 0;
  bool selected_ = false;
  bool pinReset_ = true;
  bool hibernating_ = false;
  bool chipReset_ = false;  // host control bit 0 set
  bool booted_ = false;
  bool bootNever_ = false;
  bool neverWakes_ = false;
  bool asleep_ = false;
  bool psPoll_ = false;
  bool busAlerted_ = false;
  bool lineLow_ = false;
  bool lineDriven_ = false;

  // Registers.
  std::uint8_t hostInt_ = 0;  // without the derived bit 0x01
  std::uint8_t hostMask_ = 0;
  std::uint16_t int2_ = 0;
  std::uint16_t mask2_ = 0;
  std::uint16_t hostCtrl_ = 0;
  std::uint16_t powerCtrl_ = 0;
  std::uint16_t indexAddr_ = 0;
  std::array<Window, 6> windows_{};
  Wrx700Bytes scratch_;

  // The frame in progress.
  Phase phase_ = Phase::kCommand;
  std::uint8_t reg_ = 0;
  unsigned frameBytes_ = 0;
  std::uint16_t readValue_ = 0;
  std::uint16_t writeValue_ = 0;
  int dataWindow_ = -1;
  std::uint16_t dataStart_ = 0;
  bool pastEndReported_ = false;

  // The analog bit-bang port.
  bool bitBanging_ = false;
  unsigned bitPort_ = 0;
  std::uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
  unsigned bitWrites_ = 0;
  std::array<std::array<std::uint16_t, 64>, 4> analog_{};

  // The move in progress.
  bool moving_ = false;
  unsigned moveWindow_ = 0;

  // Pools, queues, signals.
  std::uint32_t dataPool_ = kDataPool;
  std::uint32_t mgmtPool_ = kMgmtPool;
  std::uint32_t dataHeld_ = 0;
  std::uint32_t mgmtHeld_ = 0;
  std::deque<Wrx700Bytes> mgmtQueue_;
  std::deque<Wrx700Bytes> rxQueue_;
  bool mgmtOffered_ = false;
  bool dataOffered_ = false;

  // Module state.
  std::array<std::uint8_t, 6> factory_ = kDefaultFactoryAddress;
  std::array<std::uint8_t, 6> mac_ = kDefaultFactoryAddress;
  std::uint8_t rom_ = kDefaultRom;
  std::uint8_t patch_ = kDefaultPatch;
  std::uint8_t cstate_ = 1;
  std::array<Wrx700Bytes, 11> profile_{};
  std::array<Wrx700Bytes, 17> algorithm_{};
  std::array<std::array<std::uint8_t, 7>, 20> filters_{};  // id 4..19: length, address
  std::uint8_t txMode_ = 0;
  std::uint8_t txConfirm_ = 0;
  std::uint8_t moduleMode_ = 0;
  std::uint32_t wpaTimeout_ = 0;
  std::int8_t maxTxPower_ = kDefaultMaxTxPower;
  std::uint8_t channel_ = 0;
  std::array<std::uint8_t, 6> bssid_{};
  std::vector<Wrx700Air::ScanRecord> scanResults_;
  std::vector<Reject> rejects_;
  Wrx700Air* air_ = nullptr;
  unsigned linkEpoch_ = 0;  // bumped when a connection attempt is abandoned

  Nanos moveLatency_ = kDefaultMoveLatency;
  Nanos confirmLatency_ = kDefaultConfirmLatency;
  std::map<std::uint64_t, EventId> events_;  // by sequence number
  std::uint64_t nextEvent_ = 0;
  std::optional<Wrx700Bytes> pendingRequest_;  // handed over by the move now completing

  Counters counters_;
  std::vector<Wrx700Bytes> requests_;
  std::vector<Wrx700Bytes> transmitted_;
  bool tracing_ = false;
  std::vector<std::string> trace_;
  bool reportEveryFailure_ = false;
  std::function<void(const Wrx700Bytes&)> requestHook_;
};

}  // namespace sim
