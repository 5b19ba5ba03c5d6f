// Records the board's wire to a capture file that Wireshark and tcpdump
// open (classic pcap, Ethernet link type, microsecond timestamps): every
// frame in both directions, as the wire's recorders see it.
#pragma once

#include <string>

namespace sim::net {

class PcapRecorder {
 public:
  // Creates (or truncates) the file and writes its header. Null with a
  // reason on failure.
  static PcapRecorder* Create(const std::string& path, std::string* error);
  // Goes on writing records to a file that already has its header (the
  // descriptor a restarted simulator inherits).
  static PcapRecorder* Adopt(int fd);
  ~PcapRecorder();
  PcapRecorder(const PcapRecorder&) = delete;
  PcapRecorder& operator=(const PcapRecorder&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] unsigned long frames() const { return frames_; }

 private:
  explicit PcapRecorder(int fd);
  void Record(const unsigned char* frame, std::size_t len);

  int fd_;
  int recorder_ = 0;
  unsigned long frames_ = 0;
};

}  // namespace sim::net
