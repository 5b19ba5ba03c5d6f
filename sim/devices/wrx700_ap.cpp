/*
 * Decides whether the simulated module's join attempts succeed, and carries Ethernet frames
 * between the module and the wire while it is joined. The constructor registers the object with
 * both sides, after which they call into it. Join filters the entries of aps_, has Check compare
 * security and key, and records the winner's index in joined_. Transmit, Deliver, Silence and
 * Deauthenticate all consult that index until Leave resets it to -1. Add stores a configuration as
 * given, so ApConfigProblem has to be called beforehand.
 */
#include "sim/devices/wrx700_ap.h"

#include <algorithm>
#include <cstdio>

#include "tcpip/wifi/wf_registers.h"

namespace sim {

namespace {

struct SecurityName {
  const char* name;
  ApSecurity security;
};
constexpr SecurityName kSecurityNames[] = {
    {"open", ApSecurity::kOpen}, {"wep40", ApSecurity::kWep40}, {"wep104", ApSecurity::kWep104},
    {"wpa", ApSecurity::kWpa},   {"wpa2", ApSecurity::kWpa2},   {"wpa-wpa2", ApSecurity::kWpaWpa2},
};

constexpr std::size_t kWep40Key = 5;
constexpr std::size_t kWep104Key = 13;
constexpr std::size_t kPsk = 32;
constexpr std::size_t kMinPassphrase = 8, kMaxPassphrase = 63;
constexpr std::size_t kPinLength = 8;
constexpr std::size_t kMinEthernetFrame = 60;  // without the FCS
// The channels the module scans with an empty channel list: those of its
// regional domain (FCC).
constexpr std::uint8_t kFirstChannel = 1, kLastDomainChannel = 11, kLastChannel = 14;

// The mixed mode satisfies both this test and Wpa2, so a WPA-only and a WPA2-only profile can each
// join a kWpaWpa2 access point.
[[nodiscard]] bool Wpa1(ApSecurity s) { return s == ApSecurity::kWpa || s == ApSecurity::kWpaWpa2; }
[[nodiscard]] bool Wpa2(ApSecurity s) { return s == ApSecurity::kWpa2 || s == ApSecurity::kWpaWpa2; }

// Whether the access point offers the profile's security family.
[[nodiscard]] bool FamilyOffered(const AccessPointConfig& c, std::uint8_t mode) {
  switch (mode) {
    case WF_SECURITY_OPEN: return c.security == ApSecurity::kOpen;
    case WF_SECURITY_WEP_40: return c.security == ApSecurity::kWep40;
    case WF_SECURITY_WEP_104: return c.security == ApSecurity::kWep104;
    case WF_SECURITY_WPA_WITH_KEY:
    case WF_SECURITY_WPA_WITH_PASS_PHRASE: return Wpa1(c.security);
    case WF_SECURITY_WPA2_WITH_KEY:
    case WF_SECURITY_WPA2_WITH_PASS_PHRASE: return Wpa2(c.security);
    case WF_SECURITY_WPA_AUTO_WITH_KEY:
    case WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE: return Wpa1(c.security) || Wpa2(c.security);
    case WF_SECURITY_WPS_PUSH_BUTTON:
    case WF_SECURITY_WPS_PIN: return true;  // WPS is offered beside any security: the outcome says more
    default: return false;                  // no access point here runs enterprise authentication
  }
}

// ApConfigProblem accepts channels up to 14, but an empty list covers 1 to 11. An access point on
// channel 13 is therefore found only when the profile's list names 13.
[[nodiscard]] bool Scanned(std::uint8_t channel, const Wrx700Bytes& channels) {
  if (channels.empty()) return channel >= kFirstChannel && channel <= kLastDomainChannel;
  return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

// The key the profile holds fits the access point's.
[[nodiscard]] bool KeyMatches(const AccessPointConfig& c, std::uint8_t mode, const Wrx700Bytes& key) {
  switch (mode) {
    case WF_SECURITY_OPEN: return true;
    case WF_SECURITY_WEP_40:
    case WF_SECURITY_WEP_104: {
      // The profile may hold up to four keys; key index 0 names the first.
      const std::size_t n = mode == WF_SECURITY_WEP_40 ? kWep40Key : kWep104Key;
      // Both sizes are tested first because std::equal reads n bytes from each side. With WEP-40,
      // a 20-byte profile key holding four keys matches on bytes 0 to 4 alone.
      return key.size() >= n && c.key.size() >= n && std::equal(c.key.begin(), c.key.begin() + n, key.begin());
    }
    default: return key == c.key;  // keys are compared as they are: no key derivation here
  }
}

}  // namespace

// The match is exact and case-sensitive; on false, *out keeps its old value.
bool ParseApSecurity(const std::string& name, ApSecurity* out) {
  for (const SecurityName& s : kSecurityNames) {
    if (name == s.name) {
      *out = s.security;
      return true;
    }
  }
  return false;
}

// Returns a string literal, so the pointer stays valid for the whole run. A new ApSecurity value
// needs a row in kSecurityNames, or it shows as "?".
const char* ApSecurityName(ApSecurity security) {
  for (const SecurityName& s : kSecurityNames)
    if (s.security == security) return s.name;
  return "?";
}

std::string ApConfigProblem(const AccessPointConfig& c) {
  if (c.ssid.empty() || c.ssid.size() > 32) return "the SSID needs 1 to 32 characters";
  if (c.channel < kFirstChannel || c.channel > kLastChannel) return "the channel is 1 to 14";
  switch (c.security) {
    case ApSecurity::kOpen:
      if (!c.key.empty()) return "an open access point has no key";
      break;
    case ApSecurity::kWep40:
      if (c.key.size() != kWep40Key) return "a WEP-40 key has 5 bytes";
      break;
    case ApSecurity::kWep104:
      if (c.key.size() != kWep104Key) return "a WEP-104 key has 13 bytes";
      break;
    default:
      if (c.key.size() != kPsk && (c.key.size() < kMinPassphrase || c.key.size() > kMaxPassphrase))
        return "a WPA key is a pass phrase of 8 to 63 characters or 32 bytes";
      break;
  }
  if (!c.wpsPin.empty() &&
      (c.wpsPin.size() != kPinLength || !std::all_of(c.wpsPin.begin(), c.wpsPin.end(), [](char d) {
        // A plain range comparison works for negative char values too, which std::isdigit does not
        // allow.
        return d >= '0' && d <= '9';
      })))
    return "a WPS PIN has 8 digits";
  return "";
}

// The module is not owned and must outlive this object, since the destructor still calls it.
AccessPoints::AccessPoints(Wrx700* module) : module_(module) {
  module_->SetAir(this);
  wire::AttachDevice(this);
}

// Undoes the registrations in reverse order, so that neither side is left with a pointer to a
// destroyed object.
AccessPoints::~AccessPoints() {
  wire::AttachDevice(nullptr);
  module_->SetAir(nullptr);
}

// Entries are never removed, so the returned index stays valid. Duplicate SSIDs are accepted, and
// Join tries them in the order added.
std::size_t AccessPoints::Add(const AccessPointConfig& config) {
  aps_.push_back(Ap{config, false});
  return aps_.size() - 1;
}

void AccessPoints::Silence(std::size_t ap, bool silent) {
  // Repeating the current state does nothing, so the module is told once per change.
  if (aps_[ap].silent == silent) return;
  aps_[ap].silent = silent;
  if (silent && joined_ == static_cast<int>(ap)) module_->SilenceAccessPoint();
}

bool AccessPoints::Deauthenticate(std::size_t ap, std::uint8_t reason) {
  if (joined_ != static_cast<int>(ap)) return false;
  module_->Deauthenticate(reason);
  return true;
}

void AccessPoints::SetKey(std::size_t ap, const Wrx700Bytes& key) {
  aps_[ap].config.key = key;
  (void)Deauthenticate(ap, kReasonAuthNotValid);
}

std::string AccessPoints::Describe(std::size_t ap) const {
  const AccessPointConfig& c = aps_[ap].config;
  char line[192];
  // Silent outranks joined in the state shown. snprintf cuts an overlong line at 191 characters.
  std::snprintf(line, sizeof line,
                "ssid=%s security=%s key=<%zu bytes> wps_pin=%s channel=%u bssid=%02x:%02x:%02x:%02x:%02x:%02x "
                "state=%s",
                c.ssid.c_str(), ApSecurityName(c.security), c.key.size(), c.wpsPin.empty() ? "off" : "on",
                c.channel, c.bssid[0], c.bssid[1], c.bssid[2], c.bssid[3], c.bssid[4], c.bssid[5],
                aps_[ap].silent ? "silent" : joined_ == static_cast<int>(ap) ? "joined" : "idle");
  return line;
}

Wrx700Air::JoinResult AccessPoints::Check(const Ap& ap, const Profile& p) const {
  JoinResult r;
  const AccessPointConfig& c = ap.config;
  if (!FamilyOffered(c, p.securityMode)) {
    r.failure = kSecurityMismatch;
    return r;
  }
  if (p.securityMode == WF_SECURITY_WPS_PIN || p.securityMode == WF_SECURITY_WPS_PUSH_BUTTON) {
    const bool pin = p.securityMode == WF_SECURITY_WPS_PIN;
    const bool registrar = pin ? !c.wpsPin.empty() : c.wpsPushButton;
    // For the PIN method the profile's key holds the PIN's characters. With "12345670" configured,
    // "12345671" gives kWpsBadPin, while an empty configured PIN gives kWpsNoRegistrar.
    // Push-button compares no key.
    if (!registrar || (pin && p.key != Wrx700Bytes(c.wpsPin.begin(), c.wpsPin.end()))) {
      r.failure = kWpsFailure;
      r.detail = registrar ? kWpsBadPin : kWpsNoRegistrar;
      return r;
    }
  } else if (!KeyMatches(c, p.securityMode, p.key)) {
    r.failure = kPskHandshake;
    r.detail = kHandshakeTimeout;
    return r;
  }
  r.joined = true;
  r.channel = c.channel;
  r.bssid = c.bssid;
  return r;
}

Wrx700Air::JoinResult AccessPoints::Join(const Profile& profile, const Wrx700Bytes& channels) {
  ++counters_.joins;
  JoinResult best;
  // Stands when no access point passes the filter below.
  best.failure = kNoSuitableAp;
  for (std::size_t i = 0; i < aps_.size(); ++i) {
    const Ap& ap = aps_[i];
    const Wrx700Bytes ssid(ap.config.ssid.begin(), ap.config.ssid.end());
    if (ap.silent || ssid != profile.ssid || !Scanned(ap.config.channel, channels) ||
        profile.networkType != WF_INFRASTRUCTURE)
      continue;
    const JoinResult r = Check(ap, profile);
    if (r.joined) {
      joined_ = static_cast<int>(i);
      ++counters_.joined;
      return r;
    }
    // The last failure wins: if entry 0 fails with 9 and entry 1 with 7, the module gets 7. A
    // later success still overrides both.
    best = r;
  }
  return best;
}

void AccessPoints::Leave() { joined_ = -1; }

void AccessPoints::Transmit(const Wrx700Bytes& frame) {
  // The sign test must come first, because -1 cast to std::size_t would index far outside aps_.
  if (joined_ < 0 || aps_[static_cast<std::size_t>(joined_)].silent) {
    ++counters_.dropped;
    return;
  }
  ++counters_.fromModule;
  wire::Transmit(frame.data(), frame.size());
}

void AccessPoints::Deliver(const std::uint8_t* frame, std::size_t len) {
  // The access point's wired side is Ethernet: a frame shorter than its
  // minimum arrives padded, and the padding is carried on with the frame.
  Wrx700Bytes f(frame, frame + len);
  // A 42-byte ARP request, for example, gains 18 zero bytes.
  if (f.size() < kMinEthernetFrame) f.resize(kMinEthernetFrame, 0);
  // ReceiveFrame comes last, so the module sees a frame only when it is joined to an access point
  // on the air; its refusal counts as a drop too.
  if (joined_ < 0 || aps_[static_cast<std::size_t>(joined_)].silent || !module_->ReceiveFrame(f)) {
    ++counters_.dropped;
    return;
  }
  ++counters_.toModule;
}

}  // namespace sim
