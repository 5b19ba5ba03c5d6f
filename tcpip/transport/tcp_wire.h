// The TCP header (RFC 9293, 3.1): ports, sequence and acknowledgement
// numbers, the data offset, the control bits, the window, the checksum over
// the pseudo header, header and data, the urgent pointer, then the options
// up to the data offset. The data follows the header.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_wire.h"

// The fixed header's fields in host order: what a received header holds
// once read, and what a segment being sent is built from.
struct TCP_HEADER {
  std::uint16_t SourcePort;
  std::uint16_t DestPort;
  std::uint32_t SeqNumber;
  std::uint32_t AckNumber;
  std::uint8_t DataOffset;  // header length in 32-bit words in the upper 4 bits, 4 reserved bits
  std::uint8_t Flags;       // the control bits below
  std::uint16_t Window;
  std::uint16_t Checksum;
  std::uint16_t UrgentPointer;
};

// The control bits of the Flags byte.
inline constexpr std::uint8_t TCP_FIN = 0x01;
inline constexpr std::uint8_t TCP_SYN = 0x02;
inline constexpr std::uint8_t TCP_RST = 0x04;
inline constexpr std::uint8_t TCP_PSH = 0x08;
inline constexpr std::uint8_t TCP_ACK = 0x10;
inline constexpr std::uint8_t TCP_URG = 0x20;

namespace tcp_wire {

// Field offsets from the start of the segment.
inline constexpr std::uint32_t kSourcePort = 0;     // 16 bits
inline constexpr std::uint32_t kDestPort = 2;       // 16 bits
inline constexpr std::uint32_t kSeqNumber = 4;      // 32 bits
inline constexpr std::uint32_t kAckNumber = 8;      // 32 bits
inline constexpr std::uint32_t kDataOffset = 12;    // header length in words (upper 4 bits)
inline constexpr std::uint32_t kFlags = 13;         // 8 bits: CWR ECE URG ACK PSH RST SYN FIN
inline constexpr std::uint32_t kWindow = 14;        // 16 bits
inline constexpr std::uint32_t kChecksum = 16;      // 16 bits
inline constexpr std::uint32_t kUrgentPointer = 18; // 16 bits
inline constexpr std::uint32_t kOptions = 20;       // up to the header length
inline constexpr std::uint32_t kMinSize = 20;       // data offset 5
inline constexpr std::uint32_t kMaxSize = 60;       // data offset 15
static_assert(kUrgentPointer + 2 == kMinSize && kOptions == kMinSize);

// The options this stack knows (RFC 9293, 3.2): "End of Option List" and
// "No-Operation" are one byte; every other option is a kind byte, a length
// byte that counts the kind and length bytes, and the option's data.
inline constexpr std::uint8_t kOptionEnd = 0;
inline constexpr std::uint8_t kOptionNop = 1;
inline constexpr std::uint8_t kOptionMss = 2;
inline constexpr std::uint8_t kOptionMssLength = 4;  // kind, length, 16-bit MSS
inline constexpr std::uint32_t kOptionKind = 0;
inline constexpr std::uint32_t kOptionLength = 1;
inline constexpr std::uint32_t kOptionData = 2;

// The data offset byte for a header of `bytes` (a multiple of 4).
[[nodiscard]] constexpr std::uint8_t DataOffsetFor(std::uint32_t bytes) {
  return static_cast<std::uint8_t>((bytes / 4u) << 4);
}
// The header length in bytes that a data offset byte gives (0 to 60).
[[nodiscard]] constexpr std::uint32_t HeaderLengthOf(std::uint8_t dataOffset) {
  return (dataOffset >> 4) * 4u;
}

// Reads the header's fields; a field that is not all there reads as 0 (ask
// Complete() first). Nothing here checks that the values make sense.
class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}

  // The fixed 20 bytes are there (the options may not be).
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kMinSize); }
  [[nodiscard]] constexpr std::uint16_t SourcePort() const { return v_.U16(kSourcePort); }
  [[nodiscard]] constexpr std::uint16_t DestPort() const { return v_.U16(kDestPort); }
  [[nodiscard]] constexpr std::uint32_t SeqNumber() const { return v_.U32(kSeqNumber); }
  [[nodiscard]] constexpr std::uint32_t AckNumber() const { return v_.U32(kAckNumber); }
  [[nodiscard]] constexpr std::uint8_t DataOffset() const { return v_.U8(kDataOffset); }
  [[nodiscard]] constexpr std::uint32_t HeaderLength() const { return HeaderLengthOf(DataOffset()); }
  [[nodiscard]] constexpr std::uint8_t Flags() const { return v_.U8(kFlags); }
  [[nodiscard]] constexpr std::uint16_t Window() const { return v_.U16(kWindow); }
  [[nodiscard]] constexpr std::uint16_t Checksum() const { return v_.U16(kChecksum); }
  [[nodiscard]] constexpr std::uint16_t UrgentPointer() const { return v_.U16(kUrgentPointer); }
  // The options: from byte 20 to the header length, as far as they are
  // there (none when the data offset is below 5).
  [[nodiscard]] constexpr tcpip_wire::View Options() const {
    const std::uint32_t hl = HeaderLength();
    return hl > kMinSize ? v_.From(kMinSize).Prefix(hl - kMinSize) : tcpip_wire::View();
  }

 private:
  tcpip_wire::View v_;
};

// Writes the fields into the room it is given; a field that does not fit
// is not written.
class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}

  constexpr void SetSourcePort(std::uint16_t v) const { m_.SetU16(kSourcePort, v); }
  constexpr void SetDestPort(std::uint16_t v) const { m_.SetU16(kDestPort, v); }
  constexpr void SetSeqNumber(std::uint32_t v) const { m_.SetU32(kSeqNumber, v); }
  constexpr void SetAckNumber(std::uint32_t v) const { m_.SetU32(kAckNumber, v); }
  constexpr void SetDataOffset(std::uint8_t v) const { m_.SetU8(kDataOffset, v); }
  constexpr void SetFlags(std::uint8_t v) const { m_.SetU8(kFlags, v); }
  constexpr void SetWindow(std::uint16_t v) const { m_.SetU16(kWindow, v); }
  constexpr void SetChecksum(std::uint16_t v) const { m_.SetU16(kChecksum, v); }
  constexpr void SetUrgentPointer(std::uint16_t v) const { m_.SetU16(kUrgentPointer, v); }

 private:
  tcpip_wire::MutView m_;
};

// Walks a header's options in order. The walk ends at "End of Option
// List", and also at an option whose length byte is below 2 (a length of 0
// or 1 cannot even cover its own kind and length bytes) or runs past the
// header: nothing behind such a length can be trusted to be an option.
class OptionWalker {
 public:
  constexpr explicit OptionWalker(tcpip_wire::View options) : v_(options) {}

  // The next option other than No-Operation: its kind and its data (the
  // bytes behind the length byte). False at the end of the walk.
  [[nodiscard]] constexpr bool Next(std::uint8_t* kind, tcpip_wire::View* data) {
    while (at_ < v_.Length()) {
      const std::uint8_t k = v_.U8(at_ + kOptionKind);
      if (k == kOptionEnd) break;
      if (k == kOptionNop) {
        ++at_;
        continue;
      }
      if (!v_.Has(at_ + kOptionLength, 1)) break;
      const std::uint32_t len = v_.U8(at_ + kOptionLength);
      if (len < kOptionData || !v_.Has(at_, len)) break;
      *kind = k;
      *data = v_.From(at_ + kOptionData).Prefix(len - kOptionData);
      at_ += len;
      return true;
    }
    at_ = v_.Length();
    return false;
  }

 private:
  tcpip_wire::View v_;
  std::uint32_t at_ = 0;
};

// The fixed 20 bytes into `h`; false (and `h` untouched) when they are not
// all there. The values are not judged: the receiver checks them in its
// own order.
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, TCP_HEADER* h) {
  const Header r(v);
  if (!r.Complete()) return false;
  h->SourcePort = r.SourcePort();
  h->DestPort = r.DestPort();
  h->SeqNumber = r.SeqNumber();
  h->AckNumber = r.AckNumber();
  h->DataOffset = r.DataOffset();
  h->Flags = r.Flags();
  h->Window = r.Window();
  h->Checksum = r.Checksum();
  h->UrgentPointer = r.UrgentPointer();
  return true;
}

// The fixed 20 bytes, the checksum field as `h` holds it; false (and
// nothing written) when the room holds fewer than 20 bytes.
[[nodiscard]] constexpr bool Emit(const TCP_HEADER& h, tcpip_wire::MutView out) {
  const HeaderMut w(out);
  if (!w.Complete()) return false;
  w.SetSourcePort(h.SourcePort);
  w.SetDestPort(h.DestPort);
  w.SetSeqNumber(h.SeqNumber);
  w.SetAckNumber(h.AckNumber);
  w.SetDataOffset(h.DataOffset);
  w.SetFlags(h.Flags);
  w.SetWindow(h.Window);
  w.SetChecksum(h.Checksum);
  w.SetUrgentPointer(h.UrgentPointer);
  return true;
}

}  // namespace tcp_wire
