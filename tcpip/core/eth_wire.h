// The Ethernet II header (the EtherType form of RFC 894): the 14 bytes in
// front of every frame the stack reads or writes. No VLAN tag and no frame
// check sequence: the controller strips and adds the FCS.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"

namespace eth_wire {

// Field offsets from the start of the frame.
inline constexpr std::uint32_t kDestination = 0;  // 6 bytes
inline constexpr std::uint32_t kSource = 6;       // 6 bytes
inline constexpr std::uint32_t kType = 12;        // 16 bits, the EtherType
inline constexpr std::uint32_t kSize = 14;
static_assert(kType + 2 == kSize);
static_assert(sizeof(MAC_ADDR) == kSource - kDestination);

// Reads the header's fields; a field that is not all there reads as zeros
// (ask Complete() first).
class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}

  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kSize); }
  [[nodiscard]] MAC_ADDR Destination() const { return Mac(kDestination); }
  [[nodiscard]] MAC_ADDR Source() const { return Mac(kSource); }
  [[nodiscard]] constexpr std::uint16_t Type() const { return v_.U16(kType); }
  // The frame's payload: the bytes behind the header.
  [[nodiscard]] constexpr tcpip_wire::View Payload() const { return v_.From(kSize); }

 private:
  MAC_ADDR Mac(std::uint32_t off) const {
    MAC_ADDR m{};
    (void)v_.Copy(off, m.v, sizeof m.v);  // nothing copied when not all there
    return m;
  }
  tcpip_wire::View v_;
};

// Writes the fields into the room it is given; a field that does not fit
// is not written.
class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}

  void SetDestination(const MAC_ADDR& a) const { (void)m_.Put(kDestination, a.v, sizeof a.v); }
  void SetSource(const MAC_ADDR& a) const { (void)m_.Put(kSource, a.v, sizeof a.v); }
  constexpr void SetType(std::uint16_t t) const { m_.SetU16(kType, t); }

 private:
  tcpip_wire::MutView m_;
};

// The header's fields, the EtherType in host order.
struct Fields {
  MAC_ADDR destination;
  MAC_ADDR source;
  std::uint16_t type;
};

// False (and `f` untouched) when the 14 bytes are not all there.
[[nodiscard]] inline bool Parse(tcpip_wire::View v, Fields* f) {
  const Header h(v);
  if (!h.Complete()) return false;
  f->destination = h.Destination();
  f->source = h.Source();
  f->type = h.Type();
  return true;
}

// False (and nothing written) when the room holds fewer than 14 bytes.
[[nodiscard]] inline bool Emit(const Fields& f, tcpip_wire::MutView out) {
  const HeaderMut h(out);
  if (!h.Complete()) return false;
  h.SetDestination(f.destination);
  h.SetSource(f.source);
  h.SetType(f.type);
  return true;
}

}  // namespace eth_wire
