// A checked view over one line of a request as it lies unread in the
// connection's socket: from the socket's read position up to, not
// including, the line's end (a LF, and a CR just before it). The end is
// found once, when the view is made, and every search, read and skip
// through the view stays inside the line: a short or malformed value can
// never take bytes of the next header, of the blank line or of the body.
//
// The view reads the socket as it goes (what it reads or skips is taken
// out of the receive FIFO), so it is used at once and not kept; Finish()
// takes the rest of the line and its end.
#pragma once

#include <cstdint>

#include "tcpip/transport/tcp.h"

class HttpLine {
 public:
  static constexpr std::uint16_t kNone = 0xFFFF;

  HttpLine() = default;

  // The next complete line of the socket; false while its LF has not
  // arrived (nothing is taken then).
  [[nodiscard]] static bool Take(TCP_SOCKET socket, HttpLine* out) {
    const std::uint16_t unread = TCPIsGetReady(socket);
    if (unread == 0) return false;
    const std::uint16_t lf = TCPFind(socket, '\n', 0, 0, false);
    if (lf == TCP_FIND_NONE || lf >= unread) return false;
    std::uint16_t content = lf;
    std::uint16_t end = 1;
    if (lf > 0 && TCPFind(socket, '\r', static_cast<std::uint16_t>(lf - 1), 1, false) == lf - 1) {
      content = static_cast<std::uint16_t>(lf - 1);
      end = 2;
    }
    *out = HttpLine(socket, content, end);
    return true;
  }

  // Bytes of the line not yet taken (its end not counted).
  [[nodiscard]] std::uint16_t Length() const { return left_; }

  // Offset from the current position of the first `c` within the line;
  // kNone when the line has none.
  [[nodiscard]] std::uint16_t Find(std::uint8_t c) const {
    // A search length of 0 would search all the unread data.
    if (left_ == 0) return kNone;
    const std::uint16_t at = TCPFind(socket_, c, 0, left_, false);
    return at < left_ ? at : kNone;
  }

  // Takes up to `n` bytes of the line into `dst` (none: drops them);
  // answers how many.
  std::uint16_t Read(std::uint8_t* dst, std::uint16_t n) {
    if (n > left_) n = left_;
    if (n == 0) return 0;
    const std::uint16_t got = TCPGetArray(socket_, dst, n);
    left_ = static_cast<std::uint16_t>(left_ - got);
    return got;
  }
  std::uint16_t Skip(std::uint16_t n) { return Read(nullptr, n); }

  // Takes the blanks (spaces and tabs) at the current position.
  void SkipBlanks() {
    while (left_ > 0) {
      if (TCPFind(socket_, ' ', 0, 1, false) != 0 && TCPFind(socket_, '\t', 0, 1, false) != 0)
        return;
      (void)Skip(1);
    }
  }

  // Takes what is left of the line and its end.
  void Finish() {
    (void)TCPGetArray(socket_, nullptr, static_cast<std::uint16_t>(left_ + end_));
    left_ = 0;
    end_ = 0;
  }

 private:
  HttpLine(TCP_SOCKET socket, std::uint16_t content, std::uint16_t end)
      : socket_(socket), left_(content), end_(end) {}

  TCP_SOCKET socket_ = -1;
  std::uint16_t left_ = 0;
  std::uint16_t end_ = 0;
};
