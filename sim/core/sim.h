// The simulated board's core: time, scheduled events, the register file,
// the interrupt controller and the CPU state behind platform/vrx.h.
//
// Everything runs on one host thread. The firmware calls in through the
// platform functions; each call is a poll point, where the board advances
// time, runs due device events and delivers interrupts (at most at the
// firmware's current priority, nesting as the chip does). Device models are
// never re-entered: interrupts are only delivered at poll points, never in
// the middle of a device's Read or Write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// ---- Time ---------------------------------------------------------------
using Nanos = std::uint64_t;

enum class TimeMode : std::uint8_t {
  kVirtual,  // each poll point costs a fixed amount; idle jumps to the next event
  kLive,     // the host's monotonic clock; idle sleeps until the next event or input
};

void SetTimeMode(TimeMode mode);
[[nodiscard]] TimeMode GetTimeMode();
[[nodiscard]] Nanos Now();
// Let time pass (events run and interrupts are delivered on the way, as in
// an idle main loop); in live time this waits for the host's clock.
void Advance(Nanos duration);
// Runs until time has reached `until` (no-op if already past).
void RunUntil(Nanos until);

// What one poll point costs in virtual time. A main-loop busy-wait (the same
// register read with the same answer, the tick count, the core timer) lets
// virtual time run on in growing steps, never past the next event or timer
// compare, so it costs little host time and never ends earlier than asked.
// A core-timer delay ends at most 1/1024 of its length late: the steps grow
// with one loop's reads of the count, and a read from another place in the
// code (the next wait of a delay made of short ones) starts over.
inline constexpr Nanos kPollCostNs = 25;

// System clock frequency as the oscillator model decodes it (Hz), and the
// peripheral bus clock (the system clock over the bus divider).
[[nodiscard]] std::uint32_t SystemClockHz();
[[nodiscard]] std::uint32_t PeripheralClockHz();

// ---- Events ---------------------------------------------------------------
using EventId = std::uint64_t;
// Runs `fn` at a poll point once Now() >= at. Events at the same time run in
// the order they were scheduled. An event is device work: it may raise
// interrupt requests and schedule events, but never runs firmware code (the
// interrupts it raises are delivered after it returns). Models must not
// schedule from a static constructor.
EventId Schedule(Nanos at, std::function<void()> fn);
void Cancel(EventId id);  // unknown or past ids are ignored

// A host input source: the idle loop waits on these descriptors (live time;
// in virtual time it only looks) and calls `ready` when one is readable, as
// device work (see Schedule). At end of input, unwatch the descriptor.
void WatchFd(int fd, std::function<void()> ready);
void UnwatchFd(int fd);
// The same for a descriptor that can take output again (a peer that had
// stopped reading); a descriptor may be watched both ways at once.
void WatchFdWritable(int fd, std::function<void()> ready);
void UnwatchFdWritable(int fd);

// Something happened that the firmware may react to (a received byte or
// frame from outside, a button): the next idle hint does not skip time.
// Events that only answer what the firmware started (an SPI byte, a UART
// character sent) do not count.
void NoteActivity();

// ---- Register file ----------------------------------------------------------
// A device model owns a range of plain register addresses (16-byte steps).
// The register file resolves the CLR/SET/INV aliases into a new value, so a
// device sees only reads and plain writes of whole registers.
//
// A model is usually one static instance whose constructor calls MapDevice
// (and does nothing else); executables link sim_core whole (sm_link_whole in
// cmake/firmware.cmake, as the unit-test fixture does) so that every model
// is on the board.
class Device {
 public:
  virtual ~Device() = default;
  virtual const char* Name() const = 0;
  // The firmware reads the register (may have side effects: a receive
  // buffer pops).
  virtual std::uint32_t Read(std::uint32_t addr) = 0;
  // The register's current value without side effects. The register file
  // calls Peek, never Read, to resolve a write; a model whose Read has side
  // effects overrides it.
  virtual std::uint32_t Peek(std::uint32_t addr) { return Read(addr); }
  // `value` is the register's new value after alias resolution; `old` is
  // what Peek returned just before the write.
  virtual void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) = 0;
  // Back to reset values (board reset). Cancel your own events here.
  virtual void Reset() {}
  // When the register at `addr` next changes by one of the model's own
  // events, if one is pending (0: none, or the model does not say). A
  // busy-wait on the register goes straight there in virtual time instead
  // of stepping towards the next deadline.
  [[nodiscard]] virtual Nanos ChangesAt(std::uint32_t /*addr*/) const { return 0; }
};

// Maps [base, base + size) to the device (any previous owner of those
// addresses loses them). A device may map several ranges.
void MapDevice(std::uint32_t base, std::uint32_t size, Device* device);
void UnmapDevice(Device* device);

// ---- Interrupts ---------------------------------------------------------------
// Devices raise interrupt request flags; the firmware clears them.
void RaiseIrq(unsigned irq);
[[nodiscard]] bool IrqFlag(unsigned irq);
[[nodiscard]] bool IrqEnabled(unsigned irq);
// Current CPU priority level (0 in the main loop, the vector's priority in an
// interrupt routine) and the nesting depth, for tests.
[[nodiscard]] unsigned CurrentPriority();
[[nodiscard]] unsigned InterruptDepth();
// Whether interrupts are globally enabled (the CPU's status).
[[nodiscard]] bool InterruptsEnabled();
// An interrupt routine that returns leaving its request flagged and enabled
// this many times in a row is a storm: reported as misuse once, and the
// source is masked so that the test goes on.
inline constexpr unsigned kStormLimit = 1000;

// ---- Misuse, halt, reset ------------------------------------------------------
// A device or the CPU reports firmware misuse: always logged on the status
// output; in strict mode (tests) it is also recorded as a failure.
void Misuse(const char* who, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void SetStrict(bool strict);
[[nodiscard]] bool Strict();
// Misuse reports since the last call (tests assert on them).
[[nodiscard]] std::string TakeMisuse();

// Status output of the simulator (LCD and LED changes, misuse, resets):
// stderr by default; tests may capture it.
void Status(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void SetStatusSink(std::function<void(const std::string&)> sink);

// Why firmware code stopped running inside RunGuarded.
enum class Stop : std::uint8_t {
  kReturned,   // the function returned
  kHalted,     // PLAT_Halt (assertion loop, exception report)
  kReset,      // software reset, watchdog or default interrupt handler
};

// Runs firmware code so that a halt or a reset ends it and is reported
// instead of looping forever (unit tests). Outside RunGuarded a halt keeps
// serving interrupts and host input (or exits, see SetHaltExits), and a reset
// calls the reset handler.
//
// RunGuarded returns to its caller with longjmp: the frames between it and the
// halt or reset (firmware code, the interrupt dispatcher) must be trivially
// destructible. In virtual time a guarded run that goes on past the run
// budget is reported as misuse and ends as kHalted, so a firmware wait that
// can never end fails the test instead of hanging it.
Stop RunGuarded(const std::function<void()>& fn);
[[nodiscard]] bool InRunGuarded();
void SetRunBudget(Nanos budget);  // virtual time per guarded run; default 600 s
void SetHaltExits(int exitStatus);  // 0: stay halted (default)
void SetResetHandler(std::function<void()> onReset);  // [[noreturn]] in practice
// Exit status when the board resets outside RunGuarded with no reset handler,
// and when it halts outside RunGuarded in virtual time with nothing left
// that could happen (or for longer than the run budget).
inline constexpr int kResetExitStatus = 3;
inline constexpr int kStuckExitStatus = 4;

// Puts every device at its reset values and the CPU at reset state
// (interrupts off, priority 0, core timer 0). Does not touch time, events
// or the configuration words.
void ResetBoard();
// A reset from outside the firmware (the control socket): carried out at the
// next poll point, as a software reset is.
void RequestReset();
// Tests: a fresh board as after power-on: no events, virtual time 0,
// configuration words at the image's values, every device and the CPU at
// reset, counters and misuse log emptied, halts and resets not exiting.
void PowerOn();

// Tests: raise a general exception with a cause code and address; the
// firmware's _general_exception_handler runs as from the exception entry.
void RaiseException(unsigned code, std::uint32_t address);

// Tests: oscillator and configuration-word values for the next clock decode.
void SetConfigWord(unsigned index, std::uint32_t value);  // DEVCFG0..3
[[nodiscard]] std::uint32_t ConfigWord(unsigned index);
// Whether the secondary (32.768 kHz) oscillator starts when enabled (it
// does, unless a test says otherwise).
void SetSecondaryOscillator(bool starts);
// Keeps the DMA controller's busy bit set for this long from now.
void HoldDmaBusy(Nanos duration);

// Counters for tests (since PowerOn).
[[nodiscard]] unsigned DebugBreaks();        // PLAT_DebugBreak calls
[[nodiscard]] unsigned WatchdogClears();     // writes of WDTCON's clear bit
[[nodiscard]] unsigned Resets();             // board resets (any cause)
[[nodiscard]] unsigned IdleSleeps();         // live-time idle waits slept (the others were spun)
[[nodiscard]] bool Kseg0Cacheable();         // PLAT_CacheKseg0Enable was called

}  // namespace sim
