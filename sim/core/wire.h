// The board's network segment: the network device model (Ethernet
// controller, or the Wi-Fi module's access-point side) on one end, a backend
// (user-mode networking, a TAP device, or a test) on the other, and
// recorders (pcap, tests) that see every frame in both directions.
// Frames are whole Ethernet frames without the FCS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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

// Device -> backend.
void Transmit(const std::uint8_t* frame, std::size_t len);
// Backend -> device (queued to the next poll point).
void Receive(const std::uint8_t* frame, std::size_t len);

// The cable: a test or the control socket pulls and restores it.
void SetCable(bool connected);
[[nodiscard]] bool Cable();

enum class Direction : std::uint8_t { kToBoard, kFromBoard };
using Recorder = std::function<void(Direction, const std::uint8_t*, std::size_t)>;
int AddRecorder(Recorder recorder);
void RemoveRecorder(int id);

}  // namespace sim::wire
