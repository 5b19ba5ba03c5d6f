// The DHCP message (RFC 2131, section 2, on the BOOTP layout of RFC 951):
// a fixed part of 236 bytes, the magic cookie, then the options (RFC 2132),
// each a code byte, a length byte and that many bytes of value, except the
// pad (0) and end (255) options, which are one byte each.
//
// The client reads a reply straight from its UDP socket, so the views are
// made over the pieces it has read: the head of the fixed part (up to the
// client hardware address) and each option's value.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"

namespace dhcp_wire {

// Field offsets from the start of the message.
inline constexpr std::uint32_t kOp = 0;        // 8 bits: 1 BOOTREQUEST, 2 BOOTREPLY
inline constexpr std::uint32_t kHtype = 1;     // 8 bits: 1 Ethernet
inline constexpr std::uint32_t kHlen = 2;      // 8 bits: 6
inline constexpr std::uint32_t kHops = 3;      // 8 bits
inline constexpr std::uint32_t kXid = 4;       // 4 bytes, as the client chose them
inline constexpr std::uint32_t kSecs = 8;      // 16 bits
inline constexpr std::uint32_t kFlags = 10;    // 16 bits, the broadcast bit first
inline constexpr std::uint32_t kCiaddr = 12;   // 4 bytes
inline constexpr std::uint32_t kYiaddr = 16;   // 4 bytes
inline constexpr std::uint32_t kSiaddr = 20;   // 4 bytes
inline constexpr std::uint32_t kGiaddr = 24;   // 4 bytes
inline constexpr std::uint32_t kChaddr = 28;   // 16 bytes, the hardware address first
inline constexpr std::uint32_t kChaddrSize = 16;
inline constexpr std::uint32_t kHeadSize = kChaddr + kChaddrSize;  // the part the client reads
inline constexpr std::uint32_t kSname = 44;    // 64 bytes
inline constexpr std::uint32_t kFile = 108;    // 128 bytes
inline constexpr std::uint32_t kCookie = 236;  // 4 bytes: 99, 130, 83, 99
inline constexpr std::uint32_t kOptions = 240;
static_assert(kHeadSize == kSname && kSname + 64 == kFile && kFile + 128 == kCookie &&
              kCookie + 4 == kOptions);

inline constexpr std::uint8_t kOpRequest = 1;
inline constexpr std::uint8_t kOpReply = 2;
inline constexpr std::uint8_t kHtypeEthernet = 1;
inline constexpr std::uint16_t kFlagBroadcast = 0x8000;
inline constexpr std::uint8_t kMagicCookie[4] = {99, 130, 83, 99};

// Option codes (RFC 2132).
inline constexpr std::uint8_t kOptPad = 0;
inline constexpr std::uint8_t kOptSubnetMask = 1;
inline constexpr std::uint8_t kOptRouter = 3;
inline constexpr std::uint8_t kOptDnsServer = 6;
inline constexpr std::uint8_t kOptHostName = 12;
inline constexpr std::uint8_t kOptRequestedAddress = 50;
inline constexpr std::uint8_t kOptLeaseTime = 51;
inline constexpr std::uint8_t kOptMessageType = 53;
inline constexpr std::uint8_t kOptServerId = 54;
inline constexpr std::uint8_t kOptParameterList = 55;
inline constexpr std::uint8_t kOptEnd = 255;

// DHCP message types (option 53).
inline constexpr std::uint8_t kDiscover = 1;
inline constexpr std::uint8_t kOffer = 2;
inline constexpr std::uint8_t kRequest = 3;
inline constexpr std::uint8_t kAck = 5;
inline constexpr std::uint8_t kNak = 6;

// Reads the head of the fixed part (op to chaddr); a field that is not all
// there reads as zeros (ask Complete() first).
class Head {
 public:
  constexpr explicit Head(tcpip_wire::View v) : v_(v) {}

  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeadSize); }
  [[nodiscard]] constexpr std::uint8_t Op() const { return v_.U8(kOp); }
  [[nodiscard]] constexpr std::uint8_t Htype() const { return v_.U8(kHtype); }
  [[nodiscard]] constexpr std::uint8_t Hlen() const { return v_.U8(kHlen); }
  [[nodiscard]] constexpr std::uint8_t Hops() const { return v_.U8(kHops); }
  // The transaction identifier as bytes: the client compares them as it
  // sent them.
  [[nodiscard]] constexpr tcpip_wire::View Xid() const { return v_.From(kXid).Prefix(4); }
  [[nodiscard]] constexpr std::uint16_t Secs() const { return v_.U16(kSecs); }
  [[nodiscard]] constexpr std::uint16_t Flags() const { return v_.U16(kFlags); }
  [[nodiscard]] IPV4_ADDR Ciaddr() const { return Ip(kCiaddr); }
  [[nodiscard]] IPV4_ADDR Yiaddr() const { return Ip(kYiaddr); }
  [[nodiscard]] IPV4_ADDR Siaddr() const { return Ip(kSiaddr); }
  [[nodiscard]] IPV4_ADDR Giaddr() const { return Ip(kGiaddr); }
  [[nodiscard]] constexpr tcpip_wire::View Chaddr() const { return v_.From(kChaddr).Prefix(kChaddrSize); }

 private:
  IPV4_ADDR Ip(std::uint32_t off) const {
    IPV4_ADDR a{};
    (void)v_.Copy(off, a.v, sizeof a.v);  // nothing copied when not all there
    return a;
  }
  tcpip_wire::View v_;
};

// Writes the head's fields into the room it is given; a field that does
// not fit is not written.
class HeadMut : public Head {
 public:
  constexpr explicit HeadMut(tcpip_wire::MutView m) : Head(m.Read()), m_(m) {}

  constexpr void SetOp(std::uint8_t v) const { m_.SetU8(kOp, v); }
  constexpr void SetHtype(std::uint8_t v) const { m_.SetU8(kHtype, v); }
  constexpr void SetHlen(std::uint8_t v) const { m_.SetU8(kHlen, v); }
  constexpr void SetHops(std::uint8_t v) const { m_.SetU8(kHops, v); }
  void SetXid(const std::uint8_t (&xid)[4]) const { (void)m_.Put(kXid, xid, 4); }
  constexpr void SetSecs(std::uint16_t v) const { m_.SetU16(kSecs, v); }
  constexpr void SetFlags(std::uint16_t v) const { m_.SetU16(kFlags, v); }
  void SetCiaddr(const IPV4_ADDR& a) const { (void)m_.Put(kCiaddr, a.v, 4); }
  void SetYiaddr(const IPV4_ADDR& a) const { (void)m_.Put(kYiaddr, a.v, 4); }
  void SetSiaddr(const IPV4_ADDR& a) const { (void)m_.Put(kSiaddr, a.v, 4); }
  void SetGiaddr(const IPV4_ADDR& a) const { (void)m_.Put(kGiaddr, a.v, 4); }
  // The hardware address, the rest of the 16 bytes zero.
  void SetChaddr(const MAC_ADDR& m) const {
    const std::uint8_t zero[kChaddrSize] = {};
    if (m_.Put(kChaddr, zero, kChaddrSize)) (void)m_.Put(kChaddr, m.v, sizeof m.v);
  }

 private:
  tcpip_wire::MutView m_;
};

// The head's fields, as the client fills them.
struct HeadFields {
  std::uint8_t op;
  std::uint8_t htype;
  std::uint8_t hlen;
  std::uint8_t hops;
  std::uint8_t xid[4];
  std::uint16_t secs;
  std::uint16_t flags;
  IPV4_ADDR ciaddr;
  IPV4_ADDR yiaddr;
  IPV4_ADDR siaddr;
  IPV4_ADDR giaddr;
  MAC_ADDR chaddr;  // the rest of the 16 bytes is zero
};

// False (and `f` untouched) when the head is not all there.
[[nodiscard]] inline bool Parse(tcpip_wire::View v, HeadFields* f) {
  const Head h(v);
  if (!h.Complete()) return false;
  f->op = h.Op();
  f->htype = h.Htype();
  f->hlen = h.Hlen();
  f->hops = h.Hops();
  (void)h.Xid().Copy(0, f->xid, 4);
  f->secs = h.Secs();
  f->flags = h.Flags();
  f->ciaddr = h.Ciaddr();
  f->yiaddr = h.Yiaddr();
  f->siaddr = h.Siaddr();
  f->giaddr = h.Giaddr();
  (void)h.Chaddr().Copy(0, f->chaddr.v, sizeof f->chaddr.v);
  return true;
}

// False (and nothing written) when the room holds fewer than kHeadSize bytes.
[[nodiscard]] inline bool Emit(const HeadFields& f, tcpip_wire::MutView out) {
  const HeadMut h(out);
  if (!h.Complete()) return false;
  h.SetOp(f.op);
  h.SetHtype(f.htype);
  h.SetHlen(f.hlen);
  h.SetHops(f.hops);
  h.SetXid(f.xid);
  h.SetSecs(f.secs);
  h.SetFlags(f.flags);
  h.SetCiaddr(f.ciaddr);
  h.SetYiaddr(f.yiaddr);
  h.SetSiaddr(f.siaddr);
  h.SetGiaddr(f.giaddr);
  h.SetChaddr(f.chaddr);
  return true;
}

// Appends options into the room it is given. Every Put answers false (and
// writes nothing) once an option does not fit whole.
class OptionWriter {
 public:
  constexpr explicit OptionWriter(tcpip_wire::MutView m) : m_(m) {}

  bool PutBytes(const std::uint8_t* b, std::uint32_t n) {
    if (!m_.Put(len_, b, n)) return false;
    len_ += n;
    return true;
  }
  // A code, a length byte and the value.
  bool Put(std::uint8_t code, const std::uint8_t* value, std::uint8_t n) {
    if (!m_.Has(len_, 2u + n)) return false;
    m_.SetU8(len_, code);
    m_.SetU8(len_ + 1, n);
    (void)m_.Put(len_ + 2, value, n);
    len_ += 2u + n;
    return true;
  }
  bool PutU8(std::uint8_t code, std::uint8_t v) { return Put(code, &v, 1); }
  bool PutAddress(std::uint8_t code, const IPV4_ADDR& a) { return Put(code, a.v, 4); }
  bool PutEnd() {
    const std::uint8_t end = kOptEnd;
    return PutBytes(&end, 1);
  }
  [[nodiscard]] constexpr std::uint32_t Length() const { return len_; }

 private:
  tcpip_wire::MutView m_;
  std::uint32_t len_ = 0;
};

}  // namespace dhcp_wire
