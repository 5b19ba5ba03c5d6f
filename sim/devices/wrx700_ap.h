// Simulated access points: the air behind the board's Wi-Fi module. Each
// has an SSID, a security (open, WEP with 40- or 104-bit keys, WPA, WPA2 or
// either, each with its pass phrase; optionally the WPS PIN and push-button
// methods), a channel and a BSSID. The module joins one with the checks in
// the order a station meets them, each with the failure code the module
// reports for it:
//
//   1. an access point that sends beacons with the profile's SSID on a
//      channel the module scans (an empty channel list: channels 1 to 11)
//      and in the profile's network type (infrastructure), else
//      WF_NO_SUITABLE_AP_FOUND_FAILURE (10);
//   2. the profile's security family among those the access point offers
//      (WPS counts as a family of its own), else
//      WF_SECURITY_MISMATCH_FAILURE (9);
//   3. the key (WEP: the first key, by the key index 0 the driver sends;
//      WPA: the pass phrase, or the 32-byte key as configured), else
//      WF_PSK_HANDSHAKE_FAILURE (7) with the 4-way handshake's time-out
//      (reason 15) as detail; the WPS methods fail with WF_WPS_FAILURE (17)
//      and the WPS state and error in the detail (a wrong PIN: the
//      registrar's M4, a bad device password; no PIN or no button: no
//      registrar answers).
//
// The access points are also the wire's device end: frames from the
// backend reach the module (and so the board) while it is joined to an
// access point that is on the air; frames the module sends go to the
// backend the same way. A silenced access point sends no beacons and
// carries nothing: the module notices after its beacon time-out. An access
// point can deauthenticate the module with a reason, and a new key makes
// it deauthenticate the station it had (its authentication is no longer
// valid).
//
// A scan finds every access point that sends beacons on a channel of the
// module's domain, each as one record: BSSID, SSID, the privacy bit of its
// capabilities for a secured network, a beacon period of 100 time units,
// the four rates of 802.11b as basic rates, DTIM period 1, infrastructure,
// its channel.
//
// Keys are never shown: Describe gives their length only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/wire.h"
#include "sim/devices/wrx700.h"

namespace sim {

enum class ApSecurity : std::uint8_t { kOpen, kWep40, kWep104, kWpa, kWpa2, kWpaWpa2 };

struct AccessPointConfig {
  std::string ssid = "BENCHAP_8";
  ApSecurity security = ApSecurity::kWpa2;
  Wrx700Bytes key;       // pass phrase (8 to 63 characters) or 32-byte key; WEP: 5 or 13 bytes
  std::string wpsPin;    // the WPS PIN method's 8 digits; empty: none
  bool wpsPushButton = false;  // the button is pressed: push-button joins are taken
  std::uint8_t channel = 6;
  std::array<std::uint8_t, 6> bssid = {0x02, 0x57, 0x41, 0x50, 0x00, 0x01};
};

// The security by its name on the command line and the control socket
// ("open", "wep40", "wep104", "wpa", "wpa2", "wpa-wpa2"); false for another.
[[nodiscard]] bool ParseApSecurity(const std::string& name, ApSecurity* out);
[[nodiscard]] const char* ApSecurityName(ApSecurity security);
// What is wrong with a configuration (its key for its security, the PIN,
// the channel), or "" when nothing is.
[[nodiscard]] std::string ApConfigProblem(const AccessPointConfig& config);

class AccessPoints final : public Wrx700Air, public wire::DevicePort {
 public:
  // The failure codes and details the module reports for a join.
  static constexpr std::uint8_t kNoSuitableAp = 10;
  static constexpr std::uint8_t kSecurityMismatch = 9;
  static constexpr std::uint8_t kPskHandshake = 7;
  static constexpr std::uint8_t kWpsFailure = 17;
  static constexpr std::uint8_t kHandshakeTimeout = 15;  // IEEE 802.11 reason
  static constexpr std::uint8_t kWpsBadPin = 0x8A;       // EAP_REQ_M4, DEVPASSWD_AUTH_FAILURE
  static constexpr std::uint8_t kWpsNoRegistrar = 0x18;  // EAPOL_START, MSG_TIMEOUT
  static constexpr std::uint8_t kReasonAuthNotValid = 2;  // IEEE 802.11: previous authentication not valid

  struct Counters {
    std::uint32_t joins = 0;         // attempts the module made
    std::uint32_t joined = 0;        // of them successful
    std::uint32_t toModule = 0;      // frames from the wire handed to the module
    std::uint32_t fromModule = 0;    // frames from the module put on the wire
    std::uint32_t dropped = 0;       // not joined, off the air, or refused by the module
  };

  // The module on the air, the access points on the wire.
  explicit AccessPoints(Wrx700* module);
  ~AccessPoints() override;
  AccessPoints(const AccessPoints&) = delete;
  AccessPoints& operator=(const AccessPoints&) = delete;

  // Answers the access point's number.
  std::size_t Add(const AccessPointConfig& config);
  [[nodiscard]] std::size_t Count() const { return aps_.size(); }
  [[nodiscard]] const AccessPointConfig& Config(std::size_t ap) const { return aps_[ap].config; }

  // The access point falls silent (no beacons, nothing carried) or speaks
  // again.
  void Silence(std::size_t ap, bool silent);
  [[nodiscard]] bool Silent(std::size_t ap) const { return aps_[ap].silent; }
  // Deauthenticates the module if it is joined to this access point; false
  // when it is not.
  bool Deauthenticate(std::size_t ap, std::uint8_t reason);
  // A new key; the station it had is deauthenticated.
  void SetKey(std::size_t ap, const Wrx700Bytes& key);
  void SetPushButton(std::size_t ap, bool pressed) { aps_[ap].config.wpsPushButton = pressed; }
  // The access point the module is joined to, or -1.
  [[nodiscard]] int Joined() const { return joined_; }
  [[nodiscard]] const Counters& counters() const { return counters_; }
  // One line for people: SSID, security, channel, BSSID, the key's length,
  // the state (joined, silent, idle). Never the key.
  [[nodiscard]] std::string Describe(std::size_t ap) const;

  // Wrx700Air
  JoinResult Join(const Profile& profile, const Wrx700Bytes& channels) override;
  // The access points on the air on a channel of the module's domain
  // (wrx700_ap_scan.cpp).
  std::vector<ScanRecord> Scan() override;
  void Transmit(const Wrx700Bytes& frame) override;
  void Leave() override;
  // wire::DevicePort
  void Deliver(const std::uint8_t* frame, std::size_t len) override;

 private:
  struct Ap {
    AccessPointConfig config;
    bool silent = false;
  };
  [[nodiscard]] JoinResult Check(const Ap& ap, const Profile& profile) const;

  Wrx700* module_;
  std::vector<Ap> aps_;
  int joined_ = -1;
  Counters counters_;
};

}  // namespace sim
