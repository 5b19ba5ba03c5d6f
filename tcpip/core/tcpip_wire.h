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
//
// How a format's view is written: a header beside its module
// (tcpip/ipv4/arp_wire.h for ARP, tcpip/core/eth_wire.h, ipv4_wire.h,
// icmp_wire.h), one namespace holding
//
//   namespace arp_wire {
//   // Field offsets from the start of the packet, the width in a comment.
//   inline constexpr std::uint32_t kOperation = 6;  // 16 bits, ar$op
//   ...
//   inline constexpr std::uint32_t kSize = 28;
//   static_assert(kTargetIp + sizeof(IPV4_ADDR) == kSize);
//
//   // Reads fields; one accessor per field, in host order.
//   class Packet {
//    public:
//     constexpr explicit Packet(tcpip_wire::View v) : v_(v) {}
//     [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kSize); }
//     [[nodiscard]] constexpr std::uint16_t Operation() const { return v_.U16(kOperation); }
//    private:
//     tcpip_wire::View v_;
//   };
//   // Writes them: the same accessors plus one setter per field.
//   class PacketMut : public Packet {
//    public:
//     constexpr explicit PacketMut(tcpip_wire::MutView m) : Packet(m.Read()), m_(m) {}
//     constexpr void SetOperation(std::uint16_t v) const { m_.SetU16(kOperation, v); }
//    private:
//     tcpip_wire::MutView m_;
//   };
//
//   // The fields as values, and the two whole-format moves over the views:
//   struct Fields { std::uint16_t operation; ... };
//   [[nodiscard]] bool Parse(tcpip_wire::View v, Fields* f);       // false: not all there
//   [[nodiscard]] bool Emit(const Fields& f, tcpip_wire::MutView out);  // false: no room
//   }  // namespace arp_wire
//
// The module names its public sizes from the view (ARP_PACKET_SIZE is
// arp_wire::kSize), reads a received packet into a local buffer and makes
// the view over the bytes it really got, and builds what it sends through
// Emit or the setters: no offset is written anywhere else. Variable parts
// (options, data) are sub-views (From, Prefix) bounded by what is there.
// Checksums are not the view's business: the field is read and written
// like any other, its value computed by the module.
//
// The tests keep one annotated byte fixture per format (a byte array with
// a comment per field group) and four tests over it: deconstruct (the
// accessors read the fixture's fields), construct (the setters write the
// fixture into zeroed room), parse (Parse gives the fixture's fields) and
// emit (Emit of those fields gives the fixture's bytes); plus the short
// buffers Parse and Emit refuse.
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
  [[nodiscard]] constexpr MutView Prefix(std::uint32_t n) const {
    return MutView(data_, n < len_ ? n : len_);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint32_t len_ = 0;
};

}  // namespace tcpip_wire
