// The IPv4 header (RFC 791) and the pseudo header over which UDP and TCP
// compute their checksums (RFC 768, RFC 793).
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"

// The IPv4 header's fields in host order (the addresses in network order,
// as IPV4_ADDR keeps them): what a received header holds, and what a
// datagram being built holds until its header is written. Options are not
// part of it.
struct IPV4_HEADER {
  std::uint8_t VersionIHL;
  std::uint8_t TypeOfService;
  std::uint16_t TotalLength;
  std::uint16_t Identification;
  std::uint16_t FragmentInfo;  // the flags and the fragment offset
  std::uint8_t TimeToLive;
  std::uint8_t Protocol;
  std::uint16_t HeaderChecksum;
  IPV4_ADDR SourceAddress;
  IPV4_ADDR DestAddress;
};

namespace ipv4_wire {

// Field offsets from the start of the header.
inline constexpr std::uint32_t kVersionIhl = 0;      // version (high 4 bits), IHL in words
inline constexpr std::uint32_t kTypeOfService = 1;   // 8 bits
inline constexpr std::uint32_t kTotalLength = 2;     // 16 bits, header and data in bytes
inline constexpr std::uint32_t kIdentification = 4;  // 16 bits
inline constexpr std::uint32_t kFragmentInfo = 6;    // 16 bits: 3 flags, 13-bit offset
inline constexpr std::uint32_t kTimeToLive = 8;      // 8 bits
inline constexpr std::uint32_t kProtocol = 9;        // 8 bits
inline constexpr std::uint32_t kHeaderChecksum = 10; // 16 bits
inline constexpr std::uint32_t kSource = 12;         // 4 bytes
inline constexpr std::uint32_t kDestination = 16;    // 4 bytes
inline constexpr std::uint32_t kOptions = 20;        // up to the header length
inline constexpr std::uint32_t kMinSize = 20;        // IHL 5
inline constexpr std::uint32_t kMaxSize = 60;        // IHL 15
static_assert(kDestination + sizeof(IPV4_ADDR) == kMinSize && kOptions == kMinSize);

// The fragment field: "Bit 0: reserved, must be zero; Bit 1: (DF) 0 = May
// Fragment, 1 = Don't Fragment; Bit 2: (MF) 0 = Last Fragment, 1 = More
// Fragments", then the offset in 8-byte units.
inline constexpr std::uint16_t kFlagDontFragment = 0x4000;
inline constexpr std::uint16_t kFlagMoreFragments = 0x2000;
inline constexpr std::uint16_t kFragmentOffsetMask = 0x1FFF;

// Reads the header's fields; a field that is not all there reads as zeros
// (ask Complete() first). Nothing here checks that the values make sense.
class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}

  // The fixed 20 bytes are there (the options may not be).
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kMinSize); }
  [[nodiscard]] constexpr std::uint8_t VersionIhl() const { return v_.U8(kVersionIhl); }
  [[nodiscard]] constexpr std::uint8_t Version() const {
    return static_cast<std::uint8_t>(VersionIhl() >> 4);
  }
  // IHL in bytes (0 to 60).
  [[nodiscard]] constexpr std::uint32_t HeaderLength() const { return (VersionIhl() & 0x0Fu) * 4u; }
  [[nodiscard]] constexpr std::uint8_t TypeOfService() const { return v_.U8(kTypeOfService); }
  [[nodiscard]] constexpr std::uint16_t TotalLength() const { return v_.U16(kTotalLength); }
  [[nodiscard]] constexpr std::uint16_t Identification() const { return v_.U16(kIdentification); }
  [[nodiscard]] constexpr std::uint16_t FragmentInfo() const { return v_.U16(kFragmentInfo); }
  [[nodiscard]] constexpr std::uint8_t TimeToLive() const { return v_.U8(kTimeToLive); }
  [[nodiscard]] constexpr std::uint8_t Protocol() const { return v_.U8(kProtocol); }
  [[nodiscard]] constexpr std::uint16_t HeaderChecksum() const { return v_.U16(kHeaderChecksum); }
  [[nodiscard]] IPV4_ADDR Source() const { return Ip(kSource); }
  [[nodiscard]] IPV4_ADDR Destination() const { return Ip(kDestination); }
  // The options: from byte 20 to the header length, as far as they are there.
  [[nodiscard]] constexpr tcpip_wire::View Options() const {
    const std::uint32_t hl = HeaderLength();
    return hl > kMinSize ? v_.From(kMinSize).Prefix(hl - kMinSize) : tcpip_wire::View();
  }
  // The upper-layer bytes: from the header length to the total length, as
  // far as they are there; none when the two lengths contradict each other.
  [[nodiscard]] constexpr tcpip_wire::View Payload() const {
    const std::uint32_t hl = HeaderLength();
    const std::uint32_t total = TotalLength();
    return total >= hl ? v_.From(hl).Prefix(total - hl) : tcpip_wire::View();
  }

 private:
  IPV4_ADDR Ip(std::uint32_t off) const {
    IPV4_ADDR a{};
    (void)v_.Copy(off, a.v, sizeof a.v);  // nothing copied when not all there
    return a;
  }
  tcpip_wire::View v_;
};

// Writes the fields into the room it is given; a field that does not fit
// is not written.
class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}

  constexpr void SetVersionIhl(std::uint8_t v) const { m_.SetU8(kVersionIhl, v); }
  constexpr void SetTypeOfService(std::uint8_t v) const { m_.SetU8(kTypeOfService, v); }
  constexpr void SetTotalLength(std::uint16_t v) const { m_.SetU16(kTotalLength, v); }
  constexpr void SetIdentification(std::uint16_t v) const { m_.SetU16(kIdentification, v); }
  constexpr void SetFragmentInfo(std::uint16_t v) const { m_.SetU16(kFragmentInfo, v); }
  constexpr void SetTimeToLive(std::uint8_t v) const { m_.SetU8(kTimeToLive, v); }
  constexpr void SetProtocol(std::uint8_t v) const { m_.SetU8(kProtocol, v); }
  constexpr void SetHeaderChecksum(std::uint16_t v) const { m_.SetU16(kHeaderChecksum, v); }
  void SetSource(const IPV4_ADDR& a) const { (void)m_.Put(kSource, a.v, sizeof a.v); }
  void SetDestination(const IPV4_ADDR& a) const { (void)m_.Put(kDestination, a.v, sizeof a.v); }

 private:
  tcpip_wire::MutView m_;
};

// The fixed 20 bytes into `h`; false (and `h` untouched) when they are not
// all there. The values are not judged: the receiver checks them in its
// own order.
[[nodiscard]] inline bool Parse(tcpip_wire::View v, IPV4_HEADER* h) {
  const Header w(v);
  if (!w.Complete()) return false;
  h->VersionIHL = w.VersionIhl();
  h->TypeOfService = w.TypeOfService();
  h->TotalLength = w.TotalLength();
  h->Identification = w.Identification();
  h->FragmentInfo = w.FragmentInfo();
  h->TimeToLive = w.TimeToLive();
  h->Protocol = w.Protocol();
  h->HeaderChecksum = w.HeaderChecksum();
  h->SourceAddress = w.Source();
  h->DestAddress = w.Destination();
  return true;
}

// The fixed 20 bytes, the checksum field as `h` holds it; false (and
// nothing written) when the room holds fewer than 20 bytes.
[[nodiscard]] inline bool Emit(const IPV4_HEADER& h, tcpip_wire::MutView out) {
  const HeaderMut w(out);
  if (!w.Complete()) return false;
  w.SetVersionIhl(h.VersionIHL);
  w.SetTypeOfService(h.TypeOfService);
  w.SetTotalLength(h.TotalLength);
  w.SetIdentification(h.Identification);
  w.SetFragmentInfo(h.FragmentInfo);
  w.SetTimeToLive(h.TimeToLive);
  w.SetProtocol(h.Protocol);
  w.SetHeaderChecksum(h.HeaderChecksum);
  w.SetSource(h.SourceAddress);
  w.SetDestination(h.DestAddress);
  return true;
}

// ---- The pseudo header -------------------------------------------------------------------
// Never sent: the 12 bytes that UDP and TCP put in front of their segment
// for the checksum, "the source address, the destination address, the
// protocol, and the UDP length" (RFC 768), with a zero byte before the
// protocol.
inline constexpr std::uint32_t kPseudoSource = 0;       // 4 bytes
inline constexpr std::uint32_t kPseudoDestination = 4;  // 4 bytes
inline constexpr std::uint32_t kPseudoZero = 8;         // 8 bits, zero
inline constexpr std::uint32_t kPseudoProtocol = 9;     // 8 bits
inline constexpr std::uint32_t kPseudoLength = 10;      // 16 bits, upper-layer header and data
inline constexpr std::uint32_t kPseudoSize = 12;
static_assert(kPseudoLength + 2 == kPseudoSize);

struct PseudoFields {
  IPV4_ADDR source;
  IPV4_ADDR destination;
  std::uint8_t protocol;
  std::uint16_t length;
};

// False (and nothing written) when the room holds fewer than 12 bytes.
[[nodiscard]] inline bool EmitPseudo(const PseudoFields& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kPseudoSize)) return false;
  (void)out.Put(kPseudoSource, f.source.v, sizeof f.source.v);
  (void)out.Put(kPseudoDestination, f.destination.v, sizeof f.destination.v);
  out.SetU8(kPseudoZero, 0);
  out.SetU8(kPseudoProtocol, f.protocol);
  out.SetU16(kPseudoLength, f.length);
  return true;
}

}  // namespace ipv4_wire
