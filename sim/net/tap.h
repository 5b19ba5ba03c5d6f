// The wire on a Linux TAP device: frames the board sends are written to the
// device, frames Linux sends on it reach the board. The device is named on
// the command line; it must exist or the simulator must be allowed to
// create it (root, or a device made persistent for the user). Used by the
// system tests inside network namespaces and by users who bridge the board
// onto a real network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/core/wire.h"

namespace sim::net {

class TapBackend final : public wire::Backend {
 public:
  // Attaches to the device `name`. Null with a reason on failure.
  static TapBackend* Open(const std::string& name, std::string* error);
  // Takes over the descriptor of a device already attached (a restarted
  // simulator's inheritance).
  static TapBackend* Adopt(int fd, const std::string& name);
  ~TapBackend() override;
  TapBackend(const TapBackend&) = delete;
  TapBackend& operator=(const TapBackend&) = delete;

  void Send(const std::uint8_t* frame, std::size_t len) override;
  // What Linux sees of the cable (the device's carrier), where the kernel
  // offers that.
  void SetCarrier(bool on);

  [[nodiscard]] int fd() const { return fd_; }

 private:
  TapBackend(int fd, std::string name);
  void Readable();

  int fd_;
  std::string name_;
};

}  // namespace sim::net
