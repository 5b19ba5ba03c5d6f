#pragma once
// Checked views over wire bytes.
//
// The rule of the wire layer: a view is made over the bytes that actually
// arrived (or the room actually there), a pointer and a length, and nothing
// reads or writes through it outside that length. Every format has one
// small view of its own built on these two (its fields named by offset, its
// accessors in host order), used alike by the code that parses, the code
// that emits and the tests. A format's view does not judge the values: the
// receiving module checks lengths and fields in its own order, each refusal
// with its own drop counter.
//
// Past the end a read answers 0 and a write does nothing; callers that must
// tell "absent" from "zero" ask Has() first. Byte order is explicit: fields
// are most significant byte first, as on the wire, whatever the host.
#include <cstdint>
#include <cstring>

namespace tcpip_wire {

class View {
 public:
  constexpr View() = default;
  constexpr View(const std::uint8_t* data, std::uint32_t len) : data_(data), len_(data ? len : 0) {}

  [[nodiscard]] constexpr std::uint32_t Length() const { return len_; }
  [[nodiscard]] constexpr const std::uint8_t* Data() const { return data_; }
  // True when `n` bytes from `off` are all inside the view (no 32-bit wrap).
  [[nodiscard]] constexpr bool Has(std::uint32_t off, std::uint32_t n) const {
    return off <= len_ && n <= len_ - off;
  }
  [[nodiscard]] constexpr std::uint8_t U8(std::uint32_t off) const {
    return Has(off, 1) ? data_[off] : 0;
  }
  [[nodiscard]] constexpr std::uint16_t U16(std::uint32_t off) const {
    return Has(off, 2) ? static_cast<std::uint16_t>((data_[off] << 8) | data_[off + 1]) : 0;
  }
  [[nodiscard]] constexpr std::uint32_t U32(std::uint32_t off) const {
    if (!Has(off, 4)) return 0;
    return (std::uint32_t{data_[off]} << 24) | (std::uint32_t{data_[off + 1]} << 16) |
           (std::uint32_t{data_[off + 2]} << 8) | std::uint32_t{data_[off + 3]};
  }
  // Copies `n` bytes from `off`; false (and nothing copied) when they are not
  // all there.
  [[nodiscard]] bool Copy(std::uint32_t off, void* dst, std::uint32_t n) const {
    if (!Has(off, n)) return false;
    if (n != 0) std::memcpy(dst, data_ + off, n);
    return true;
  }
  // The bytes from `off` on (empty past the end).
  [[nodiscard]] constexpr View From(std::uint32_t off) const {
    return off <= len_ ? View(data_ + off, len_ - off) : View();
  }
  // The first `n` bytes (all of them when `n` is more).
  [[nodiscard]] constexpr View Prefix(std::uint32_t n) const {
    return View(data_, n < len_ ? n : len_);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint32_t len_ = 0;
};

class MutView {
 public:
  constexpr MutView() = default;
  constexpr MutView(std::uint8_t* data, std::uint32_t len) : data_(data), len_(data ? len : 0) {}

  [[nodiscard]] constexpr View Read() const { return View(data_, len_); }
  [[nodiscard]] constexpr std::uint32_t Length() const { return len_; }
  [[nodiscard]] constexpr std::uint8_t* Data() const { return data_; }
  [[nodiscard]] constexpr bool Has(std::uint32_t off, std::uint32_t n) const {
    return off <= len_ && n <= len_ - off;
  }
  constexpr void SetU8(std::uint32_t off, std::uint8_t v) const {
    if (Has(off, 1)) data_[off] = v;
  }
  constexpr void SetU16(std::uint32_t off, std::uint16_t v) const {
    if (!Has(off, 2)) return;
    data_[off] = static_cast<std::uint8_t>(v >> 8);
    data_[off + 1] = static_cast<std::uint8_t>(v);
  }
  constexpr void SetU32(std::uint32_t off, std::uint32_t v) const {
    if (!Has(off, 4)) return;
    data_[off] = static_cast<std::uint8_t>(v >> 24);
    data_[off + 1] = static_cast<std::uint8_t>(v >> 16);
    data_[off + 2] = static_cast<std::uint8_t>(v >> 8);
    data_[off + 3] = static_cast<std::uint8_t>(v);
  }
  // Copies `n` bytes to `off`; false (and nothing written) when they do not
  // fit.
  [[nodiscard]] bool Put(std::uint32_t off, const void* src, std::uint32_t n) const {
    if (!Has(off, n)) return false;
    if (n != 0) std::memcpy(data_ + off, src, n);
    return true;
  }
  [[nodiscard]] constexpr MutView From(std::uint32_t off) const {
    return off <= len_ ? MutView(data_ + off, len_ - off) : MutView();
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint32_t len_ = 0;
};

}  // namespace tcpip_wire
