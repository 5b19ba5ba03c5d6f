// The board's network segment: the network device model (Ethernet
// controller, or the Wi-Fi module's access-point side) on one end, a backend
// (user-mode networking, a TAP device, or a test) on the other, and
// recorders (pcap, tests) that see every frame in both directions.
// Frames are whole Ethernet frames without the FCS.
//
// Between the two ends sits an impairment stage, test equipment of the
// simulator (off unless a test or the launcher sets it): each direction may
// lose, duplicate, reorder, delay (with jitter) and corrupt frames, each at
// a rate of its own. Every decision comes from a pseudo-random generator
// started from one seed, so the same seed and the same traffic give the same
// impairments again and a failing run can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/sim.h"

namespace sim::wire {

// The device end: frames from the backend arrive here, at a poll point.
class DevicePort {
 public:
  virtual ~DevicePort() = default;
  virtual void Deliver(const std::uint8_t* frame, std::size_t len) = 0;
  // The cable was plugged or pulled.
  virtual void CableChanged(bool connected) { (void)connected; }
};

// The backend end: frames the device transmits.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void Send(const std::uint8_t* frame, std::size_t len) = 0;
};

void AttachDevice(DevicePort* device);
void SetBackend(Backend* backend);

// Device -> backend. Without impairments the backend has the frame before
// this returns.
void Transmit(const std::uint8_t* frame, std::size_t len);
// Backend -> device (queued to the next poll point, or later when delayed).
void Receive(const std::uint8_t* frame, std::size_t len);

// The cable: a test or the control socket pulls and restores it. Frames
// still on their way when it is pulled are lost.
void SetCable(bool connected);
[[nodiscard]] bool Cable();

enum class Direction : std::uint8_t { kToBoard, kFromBoard };
// Recorders see each frame where it is delivered, as the receiving end gets
// it: after the impairment stage (a lost frame not at all, a duplicated one
// twice, a delayed one when it arrives).
using Recorder = std::function<void(Direction, const std::uint8_t*, std::size_t)>;
int AddRecorder(Recorder recorder);
void RemoveRecorder(int id);

// ---- Impairments ------------------------------------------------------------

// Rates are in millionths (parts per million) so that a rate read from text
// ("5%", "0.05") is exact and every decision is integer arithmetic, the
// same on every host.
inline constexpr std::uint32_t kRateScale = 1000000;
// A frame held back for reordering waits at most this long for a later
// frame to overtake it; then it goes on in its place.
inline constexpr Nanos kReorderHoldNs = 10000000;
// Upper bound of delay plus jitter: a wire, not a store.
inline constexpr Nanos kMaxDelayNs = 10000000000ull;

struct Impairment {
  std::uint32_t loss = 0;       // a frame is lost
  std::uint32_t duplicate = 0;  // a frame arrives twice, the copy right after it
  std::uint32_t reorder = 0;    // a frame is held back until the next one has passed it
                                // (50 % at most: every other frame)
  std::uint32_t corrupt = 0;    // one bit past the Ethernet header is flipped
  Nanos delay = 0;              // every frame arrives this much later...
  Nanos jitter = 0;             // ... give or take up to this (uniform); a direction
                                // keeps its order (no frame arrives before one sent
                                // ahead of it), reordering is its own impairment
  [[nodiscard]] bool Off() const {
    return loss == 0 && duplicate == 0 && reorder == 0 && corrupt == 0 && delay == 0 && jitter == 0;
  }
  bool operator==(const Impairment&) const = default;
};

struct Impairments {
  std::uint64_t seed = 1;
  Impairment toBoard;    // network -> board
  Impairment fromBoard;  // board -> network
  [[nodiscard]] bool Off() const { return toBoard.Off() && fromBoard.Off(); }
  bool operator==(const Impairments&) const = default;
};

// What the stage did in one direction since power-on (or since the counters
// were cleared). `frames` entered the stage; `delivered` reached the other
// end (copies included; frames lost to a pulled cable are in neither).
struct Counters {
  std::uint64_t frames = 0;
  std::uint64_t lost = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;  // held back and overtaken by a later frame
  std::uint64_t corrupted = 0;
  std::uint64_t delayed = 0;    // given a later arrival by the delay and jitter
  std::uint64_t delivered = 0;
  bool operator==(const Counters&) const = default;
};

// New settings: both generators start again from the seed, so the same
// settings give the same sequence from here on. Frames already on their way
// arrive as they were scheduled.
void SetImpairments(const Impairments& impairments);
[[nodiscard]] Impairments CurrentImpairments();
[[nodiscard]] Counters CountersOf(Direction direction);
void ClearCounters();

// The settings as text, for the launcher's option and the control socket:
// items separated by commas or blanks, applied in order on top of `*out`:
//   off                     every rate and delay back to 0 (the seed stays)
//   seed=N                  the generators' seed (decimal)
//   [to-board.|from-board.]NAME=VALUE
//                           one direction, or both without a prefix; NAME is
//                           loss, duplicate, reorder or corrupt with a rate
//                           ("5%", "0.5%", "0.05"; 0 to 100 %), or delay or
//                           jitter with a time ("20ms", "500us", "1s", "0")
// False with a reason (and *out unchanged) for anything else.
[[nodiscard]] bool ParseImpairments(const std::string& text, Impairments* out, std::string* error);
// The settings in that same form ("seed=1 off" when nothing is impaired).
[[nodiscard]] std::string FormatImpairments(const Impairments& impairments);
// Both directions' counters as key=value words (to_board_frames=...).
[[nodiscard]] std::string FormatCounters();

// Everything the stage carries across a board reset in the launcher
// (settings, generator states, counters, the cable), as one line of text;
// frames on their way are not part of it.
[[nodiscard]] std::string SaveImpairmentState();
[[nodiscard]] bool RestoreImpairmentState(const std::string& text);

// Power-on: no impairments, seed 1, counters 0, nothing held or on its way
// (sim::PowerOn calls it, since it drops every scheduled event).
void PowerOnImpairments();

}  // namespace sim::wire
