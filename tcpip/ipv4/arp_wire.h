// The ARP packet for IPv4 over Ethernet (RFC 826): 28 bytes, the fixed
// fields, then sender and target, each a hardware and a protocol address.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"

namespace arp_wire {

// Field offsets from the start of the packet.
inline constexpr std::uint32_t kHardwareType = 0;    // 16 bits, ar$hrd
inline constexpr std::uint32_t kProtocolType = 2;    // 16 bits, ar$pro
inline constexpr std::uint32_t kHardwareLength = 4;  // 8 bits, ar$hln
inline constexpr std::uint32_t kProtocolLength = 5;  // 8 bits, ar$pln
inline constexpr std::uint32_t kOperation = 6;       // 16 bits, ar$op
inline constexpr std::uint32_t kSenderMac = 8;       // 6 bytes, ar$sha
inline constexpr std::uint32_t kSenderIp = 14;       // 4 bytes, ar$spa
inline constexpr std::uint32_t kTargetMac = 18;      // 6 bytes, ar$tha
inline constexpr std::uint32_t kTargetIp = 24;       // 4 bytes, ar$tpa
inline constexpr std::uint32_t kSize = 28;
static_assert(kSenderIp - kSenderMac == sizeof(MAC_ADDR));
static_assert(kTargetMac - kSenderIp == sizeof(IPV4_ADDR));
static_assert(kTargetIp + sizeof(IPV4_ADDR) == kSize);

// Reads the packet's fields; a field that is not all there reads as zeros
// (ask Complete() first). Addresses come as they lie on the wire, which is
// the order MAC_ADDR and IPV4_ADDR keep.
class Packet {
 public:
  constexpr explicit Packet(tcpip_wire::View v) : v_(v) {}

  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kSize); }
  [[nodiscard]] constexpr std::uint16_t HardwareType() const { return v_.U16(kHardwareType); }
  [[nodiscard]] constexpr std::uint16_t ProtocolType() const { return v_.U16(kProtocolType); }
  [[nodiscard]] constexpr std::uint8_t HardwareLength() const { return v_.U8(kHardwareLength); }
  [[nodiscard]] constexpr std::uint8_t ProtocolLength() const { return v_.U8(kProtocolLength); }
  [[nodiscard]] constexpr std::uint16_t Operation() const { return v_.U16(kOperation); }
  [[nodiscard]] MAC_ADDR SenderMac() const { return Mac(kSenderMac); }
  [[nodiscard]] IPV4_ADDR SenderIp() const { return Ip(kSenderIp); }
  [[nodiscard]] MAC_ADDR TargetMac() const { return Mac(kTargetMac); }
  [[nodiscard]] IPV4_ADDR TargetIp() const { return Ip(kTargetIp); }

 private:
  MAC_ADDR Mac(std::uint32_t off) const {
    MAC_ADDR m{};
    (void)v_.Copy(off, m.v, sizeof m.v);  // nothing copied when not all there
    return m;
  }
  IPV4_ADDR Ip(std::uint32_t off) const {
    IPV4_ADDR a{};
    (void)v_.Copy(off, a.v, sizeof a.v);
    return a;
  }
  tcpip_wire::View v_;
};

// Writes the fields into the room it is given; a field that does not fit
// is not written.
class PacketMut : public Packet {
 public:
  constexpr explicit PacketMut(tcpip_wire::MutView m) : Packet(m.Read()), m_(m) {}

  constexpr void SetHardwareType(std::uint16_t v) const { m_.SetU16(kHardwareType, v); }
  constexpr void SetProtocolType(std::uint16_t v) const { m_.SetU16(kProtocolType, v); }
  constexpr void SetHardwareLength(std::uint8_t v) const { m_.SetU8(kHardwareLength, v); }
  constexpr void SetProtocolLength(std::uint8_t v) const { m_.SetU8(kProtocolLength, v); }
  constexpr void SetOperation(std::uint16_t v) const { m_.SetU16(kOperation, v); }
  void SetSenderMac(const MAC_ADDR& a) const { (void)m_.Put(kSenderMac, a.v, sizeof a.v); }
  void SetSenderIp(const IPV4_ADDR& a) const { (void)m_.Put(kSenderIp, a.v, sizeof a.v); }
  void SetTargetMac(const MAC_ADDR& a) const { (void)m_.Put(kTargetMac, a.v, sizeof a.v); }
  void SetTargetIp(const IPV4_ADDR& a) const { (void)m_.Put(kTargetIp, a.v, sizeof a.v); }

 private:
  tcpip_wire::MutView m_;
};

// The packet's fields, 16-bit ones in host order.
struct Fields {
  std::uint16_t hardwareType;
  std::uint16_t protocol;
  std::uint8_t macAddrLen;
  std::uint8_t protocolLen;
  std::uint16_t operation;
  MAC_ADDR senderMAC;
  IPV4_ADDR senderIP;
  MAC_ADDR targetMAC;
  IPV4_ADDR targetIP;
};

// False (and `f` untouched) when the 28 bytes are not all there. The
// values are not judged: the receiver checks them in its own order.
[[nodiscard]] inline bool Parse(tcpip_wire::View v, Fields* f) {
  const Packet p(v);
  if (!p.Complete()) return false;
  f->hardwareType = p.HardwareType();
  f->protocol = p.ProtocolType();
  f->macAddrLen = p.HardwareLength();
  f->protocolLen = p.ProtocolLength();
  f->operation = p.Operation();
  f->senderMAC = p.SenderMac();
  f->senderIP = p.SenderIp();
  f->targetMAC = p.TargetMac();
  f->targetIP = p.TargetIp();
  return true;
}

// False (and nothing written) when the room holds fewer than 28 bytes.
[[nodiscard]] inline bool Emit(const Fields& f, tcpip_wire::MutView out) {
  const PacketMut p(out);
  if (!p.Complete()) return false;
  p.SetHardwareType(f.hardwareType);
  p.SetProtocolType(f.protocol);
  p.SetHardwareLength(f.macAddrLen);
  p.SetProtocolLength(f.protocolLen);
  p.SetOperation(f.operation);
  p.SetSenderMac(f.senderMAC);
  p.SetSenderIp(f.senderIP);
  p.SetTargetMac(f.targetMAC);
  p.SetTargetIp(f.targetIP);
  return true;
}

}  // namespace arp_wire
