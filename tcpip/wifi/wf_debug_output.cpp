/*
 * Turns Wi-Fi settings and connection events into lines of console text. OutputDemoHeader runs a
 * fixed sequence of small printers, which take their values from the module, the stored
 * configuration or the TCP/IP stack, name them and end their own lines. Failures and losses take
 * another path: WF_OutputConnectionDebugMsg picks a decoder by event, the decoder splits the
 * 16-bit info into codes, and PrintCode looks each one up in a table whose positions are the code
 * values. Printing the access point is split in two: one function sets a flag, another queries the
 * module and prints.
 */
#include "tcpip/wifi/wf_debug_output.h"

#include <cstdio>
#include <iterator>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

// Passed to _SYS_ASSERT together with the line number when ValidateConfig stops the start.
constexpr char kModule[] = "tcpip/wifi/wf_debug_output";

// ---- Text tables, indexed by the module's codes (an empty entry prints
// nothing) ---------------------------------------------------------------------------------

constexpr const char* connectionFailureStrings[] = {
    "NULL",
    "NULL",
    "WF_JOIN_FAILURE",
    "WF_AUTHENTICATION_FAILURE",
    "WF_ASSOCIATION_FAILURE",
    "WF_WEP_HANDSHAKE_FAILURE",
    "WF_PSK_CALCULATION_FAILURE",
    "WF_PSK_HANDSHAKE_FAILURE",
    "WF_ADHOC_JOIN_FAILURE",
    "WF_SECURITY_MISMATCH_FAILURE",
    "WF_NO_SUITABLE_AP_FOUND_FAILURE",
    "WF_RETRY_FOREVER_NOT_SUPPORTED_FAILURE",
    "WF_LINK_LOST",
    "",
    "WF_RSN_MIXED_MODE_NOT_SUPPORTED",
    "WF_RECV_DEAUTH",
    "WF_RECV_DISASSOC",
    "WF_WPS_FAILURE",
    "WF_P2P_FAILURE",
    "WF_LINK_DOWN",
};
// An entry's position is its code, so an entry added or dropped in the middle renames every code
// after it. The check catches a changed count, codes 0 to 19 here, but not two entries swapped.
static_assert(std::size(connectionFailureStrings) == 20);

// By IEEE 802.11 reason code.
constexpr const char* deauthDisssocReasonCodes[] = {
    "",
    "WF_UNSPECIFIED",
    "WF_PREV_AUTH_NOT_VALID",
    "WF_DEAUTH_LEAVING",
    "WF_DISASSOC_DUE_TO_INACTIVITY",
    "WF_DISASSOC_AP_BUSY",
    "WF_CLASS2_FRAME_FROM_NONAUTH_STA",
    "WF_CLASS3_FRAME_FROM_NONASSOC_STA",
    "WF_DISASSOC_STA_HAS_LEFT",
    "WF_STA_REQ_ASSOC_WITHOUT_AUTH",
    "",
    "",
    "",
    "WF_INVALID_IE",
    "WF_MIC_FAILURE",
    "WF_4WAY_HANDSHAKE_TIMEOUT",
    "WF_GROUP_KEY_HANDSHAKE_TIMEOUT",
    "WF_IE_DIFFERENT",
    "WF_INVALID_GROUP_CIPHER",
    "WF_INVALID_PAIRWISE_CIPHER",
    "WF_INVALID_AKMP",
    "WF_UNSUPP_RSN_VERSION",
    "WF_INVALID_RSN_IE_CAP",
    "WF_IEEE8021X_FAILED",
    "WF_CIPHER_SUITE_REJECTED",
};
// Covers reasons 0 to 24. The empty entries at 0 and 10 to 12 must stay, as they hold the later
// names at their codes: WF_INVALID_IE has to sit at 13.
static_assert(std::size(deauthDisssocReasonCodes) == 25);

// By IEEE 802.11 status code.
constexpr const char* statusCodes[] = {
    "",                                 // 0
    "WF_UNSPECIFIED_FAILURE",           // 1
    "", "", "", "", "", "", "", "",     // 2 to 9
    "WF_CAPS_UNSUPPORTED",              // 10
    "WF_REASSOC_NO_ASSOC",
    "WF_ASSOC_DENIED_UNSPEC",
    "WF_NOT_SUPPORTED_AUTH_ALG",
    "WF_UNKNOWN_AUTH_TRANSACTION",
    "WF_CHALLENGE_FAIL",                // 15
    "WF_AUTH_TIMEOUT",
    "WF_AP_UNABLE_TO_HANDLE_NEW_STA",
    "WF_ASSOC_DENIED_RATES",
    "WF_ASSOC_DENIED_NOSHORTPREAMBLE",
    "WF_ASSOC_DENIED_NOPBCC",           // 20
    "WF_ASSOC_DENIED_NOAGILITY",
    "", "", "",                         // 22 to 24
    "WF_ASSOC_DENIED_NOSHORTTIME",      // 25
    "WF_ASSOC_DENIED_NODSSSOFDM",
    "", "", "", "", "", "", "", "", "", "", "", "", "",  // 27 to 39
    "WF_NOT_VALID_IE",                  // 40
    "WF_NOT_VALID_GROUPCIPHER",
    "WF_NOT_VALID_PAIRWISE_CIPHER",
    "WF_NOT_VALID_AKMP",
    "WF_UNSUPPORTED_RSN_VERSION",
    "WF_INVALID_RSN_IE_CAP",            // 45
    "WF_CIPHER_SUITE_REJECTED",
    "WF_TIMEOUT",
};
// Covers status 0 to 47. The runs of empty strings are counted padding: 13 of them fill 27 to 39
// so that WF_NOT_VALID_IE lands on 40.
static_assert(std::size(statusCodes) == 48);

// By loss reason.
constexpr const char* connectionLostStrings[] = {
    "Association Failure", "WF_BEACON_TIMEOUT",   "WF_DEAUTH_RECEIVED",
    "WF_DISASSOCIATE_RECEIVED", "WF_TKIP_MIC_FAILURE", "WF_LINK_DOWN",
};
static_assert(std::size(connectionLostStrings) == 6);

// Indexed by the high four bits of a WPS failure's detail byte, see PrintFailure.
constexpr const char* wpsState[] = {
    "NONE",       "EAPOL_START", "EAP_REQ_IDENTITY", "EAP_RSP_IDENTITY", "EAP_WPS_START",
    "EAP_RSP_M1", "EAP_REQ_M2",  "EAP_RSP_M3",       "EAP_REQ_M4",       "EAP_RSP_M5",
    "EAP_REQ_M6", "EAP_RSP_M7",  "EAP_REQ_M8",       "EAP_RSP_DONE",     "EAP_FAILURE",
};
// Four bits reach 15 but the last entry is 14, so state 15 comes out as a number.
static_assert(std::size(wpsState) == 15);

// Indexed by the low four bits of the same detail byte.
constexpr const char* wpsConfigErr[] = {
    "NOERR",          "SESSION_OVERLAPPED",     "DECRYPT_CRC_FAILURE", "24G_NOT_SUPPORTED",
    "RETRY_FAILURE",  "INVALID_MSG",            "AUTH_FAILURE",        "ASSOC_FAILURE",
    "MSG_TIMEOUT",    "SESSION_TIMEOUT",        "DEVPASSWD_AUTH_FAILURE", "NO_CONN_TOREG",
    "MULTI_PBC_DETECTED", "EAP_FAILURE",        "DEV_BUSY",            "SETUP_LOCKED",
};
// Sixteen entries fill the four-bit range, so this lookup never falls back to a number.
static_assert(std::size(wpsConfigErr) == 16);

// Indexed by the high four bits of a peer-to-peer failure's detail byte.
constexpr const char* P2PState[] = {
    "P2PSTIdle",          "P2PSTScan",         "P2PSTListen",           "P2PSTFind",
    "P2PSTStartFormation", "P2PSTGONegoReqDone", "P2PSTGOWaitNegoReqDone", "P2PSTWaitFormationDone",
    "P2PSTInvite",        "P2PSTProvision",    "P2PSTClient",
};
// States 11 to 15 have no entry and are printed as numbers.
static_assert(std::size(P2PState) == 11);

constexpr const char* P2PErr[] = {
    "WFD_SUCCESS",           "WFD_INFO_CURRENTLY_UNAVAILABLE", "WFD_INCOMPATIBLE_PARAMS",
    "WFD_LIMIT_REACHED",     "WFD_INVALID_PARAMS",             "WFD_UNABLE_TO_ACCOMMODATE",
    "WFD_PREV_PROTOCOL_ERROR", "WFD_NO_COMMON_CHANNELS",       "WFD_UNKNOWN_GROUP",
    "",                      "WFD_INCOMPATIBLE_PROV_METHOD",   "WFD_REJECTED_BY_USER",
    "WFD_NO_MEM",            "WFD_INVALID_ACTION",             "WFD_TX_FAILURE",
    "WFD_TIME_OUT",
};
// Full four-bit range again. The empty entry at 9 keeps the names after it in place.
static_assert(std::size(P2PErr) == 16);

// The text of a code, or the code's number for one the table has no entry
// for: the codes come from the module.
template <std::size_t N>
void PrintCode(const char* const (&table)[N], unsigned code) {
  // N is deduced from the array reference, so the bound follows the table passed in; a table
  // turned into a plain pointer would no longer compile here. With the 25 reason codes, 24 prints
  // WF_CIPHER_SUITE_REJECTED and 25 prints "25".
  if (code < N) {
    _SYS_CONSOLE_MESSAGE(table[code]);
  } else {
    _SYS_CONSOLE_PRINT("%u", code);
  }
}

constexpr const char kDumpRule[] = "===================================\r\n";

// Two version bytes are printed as one hex number: ROM 0x31 with patch 0x07 gives (0x3107). The
// ROM version alone selects the B or G name.
void PrintDevice() {
  t_wfDeviceInfo info{};
  WF_GetDeviceInfo(&info);
  _SYS_CONSOLE_MESSAGE("Device:          ");
  _SYS_CONSOLE_PRINT(info.romVersion >= WF_ROM_VERSION_G_FIRST ? "WRX700G (0x%02X%02X)\r\n" : "WRX700B (0x%02X%02X)\r\n",
                     info.romVersion, info.patchVersion);
}

// Unlike PrintCode, a value outside the named domains prints a fixed text, so the number itself is
// lost.
void PrintDomain() {
  std::uint8_t domain = 0;
  WF_RegionalDomainGet(&domain);
  _SYS_CONSOLE_MESSAGE("Domain:          ");
  switch (domain) {
    case WF_DOMAIN_FCC: _SYS_CONSOLE_MESSAGE("FCC"); break;
    case WF_DOMAIN_ETSI: _SYS_CONSOLE_MESSAGE("ETSI"); break;
    case WF_DOMAIN_JAPAN: _SYS_CONSOLE_MESSAGE("JAPAN or OTHER"); break;
    default: _SYS_CONSOLE_MESSAGE("invalid domain"); break;
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

void PrintMac() {
  // Not initialised: WF_MacAddressGet has to fill the whole array before the loop reads it.
  std::uint8_t mac[WF_MAC_ADDRESS_SIZE];
  WF_MacAddressGet(mac);
  _SYS_CONSOLE_MESSAGE("MAC:             ");
  for (std::uint8_t b : mac) _SYS_CONSOLE_PRINT("%02X ", b);
  _SYS_CONSOLE_MESSAGE("\r\n");
}

void PrintSsid() {
  _SYS_CONSOLE_MESSAGE("SSID:            ");
  // One byte more than the longest SSID, for the terminator added below.
  char ssid[WF_MAX_SSID_LENGTH + 1];
  std::uint32_t n = 0;
  // The stored SSID needs no terminator when it has full length, so the copy stops at the length
  // limit or at the first zero byte, whichever comes first. The length is tested first, which
  // keeps the read inside the field.
  while (n < WF_MAX_SSID_LENGTH && p_wifi_ConfigData->netSSID[n] != 0) {
    ssid[n] = static_cast<char>(p_wifi_ConfigData->netSSID[n]);
    ++n;
  }
  ssid[n] = '\0';
  // A zero first byte leaves n at 0 and is shown as "(none)" instead of an empty field.
  _SYS_CONSOLE_MESSAGE(n == 0 ? "(none)" : ssid);
  _SYS_CONSOLE_MESSAGE("\r\n");
}

void PrintNetworkType() {
  std::uint8_t type = 0;
  WF_NetworkTypeGet(&type);
  _SYS_CONSOLE_MESSAGE("Network Type:    ");
  switch (type) {
    case WF_INFRASTRUCTURE: _SYS_CONSOLE_MESSAGE("Infrastructure"); break;
    case WF_ADHOC: _SYS_CONSOLE_MESSAGE("AdHoc"); break;
    case WF_P2P: _SYS_CONSOLE_MESSAGE("P2P"); break;
    case WF_SOFT_AP: _SYS_CONSOLE_MESSAGE("SoftAP"); break;
    default: _SYS_CONSOLE_MESSAGE("invalid"); break;
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

void PrintScanAndChannels() {
  t_scanContext scan{};
  WF_ScanContextGet(&scan);
  _SYS_CONSOLE_MESSAGE("Scan Type:       ");
  _SYS_CONSOLE_MESSAGE(scan.scanType == WF_ACTIVE_SCAN    ? "Active Scan"
                       : scan.scanType == WF_PASSIVE_SCAN ? "Passive Scan"
                                                          : "invalid");
  _SYS_CONSOLE_MESSAGE("\r\n");

  std::uint8_t channels[WF_MAX_CHANNELS] = {};
  std::uint8_t count = 0;
  WF_ChannelListGet(channels, &count);
  _SYS_CONSOLE_MESSAGE("Channel List:    ");
  // A zero channel ends the list even before count is reached. The separator goes in front of each
  // entry but the first, so 1, 6 and 11 print as "1, 6, 11" and an empty list prints just the
  // label.
  for (std::uint8_t i = 0; i < count && channels[i] != 0; ++i) {
    if (i != 0) _SYS_CONSOLE_MESSAGE(", ");
    _SYS_CONSOLE_PRINT("%d", channels[i]);
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

void PrintReconnect() {
  std::uint8_t retries = 0, deauth = 0, beacon = 0, beaconAction = 0;
  // One call returns four settings; deauth and beaconAction are taken because the call delivers
  // them, and are not printed.
  WF_ReconnectModeGet(&retries, &deauth, &beacon, &beaconAction);
  _SYS_CONSOLE_MESSAGE("Beacon Timeout:  ");
  // Zero means that no beacon timeout is set, so it is spelled out instead of printed as a number.
  if (beacon == 0) {
    _SYS_CONSOLE_MESSAGE("No Beacon timeout");
  } else {
    _SYS_CONSOLE_PRINT("%d", beacon);
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
  _SYS_CONSOLE_MESSAGE("Retry Count:     ");
  // The text spells out 255 itself, so it has to be changed along with WF_RETRY_FOREVER.
  if (retries == WF_RETRY_FOREVER) {
    _SYS_CONSOLE_MESSAGE("255 (Retry Forever)");
  } else if (retries == 0) {
    _SYS_CONSOLE_MESSAGE("invalid");
  } else {
    _SYS_CONSOLE_PRINT("%d", retries);
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

// Completes the line PrintSecurity has begun with the WEP size, and ends it. The key type comes
// from a request of its own, since the security mode tells only the key size.
void PrintWepKeyType() {
  std::uint8_t keyType = 0;
  WF_WepKeyTypeGet(&keyType);
  _SYS_CONSOLE_MESSAGE(keyType == WF_SECURITY_WEP_OPENKEY     ? "Open Key\r\n"
                       : keyType == WF_SECURITY_WEP_SHAREDKEY ? "Shared Key\r\n"
                                                              : "invalid key type\r\n");
}

void PrintSecurity() {
  std::uint8_t mode = 0;
  std::uint8_t key[WF_MAX_SECURITY_KEY_LENGTH];
  std::uint8_t keyLength = 0;
  // The mode, the key and its length come from one call, so a key buffer must be supplied even
  // though only the mode is used.
  WF_SecurityGet(&mode, key, &keyLength);
  // The key is read with its element and never shown: gone before the
  // next line goes out.
  volatile std::uint8_t* wipe = key;
  // The writes go through a volatile pointer because the key is not read again, and the compiler
  // could otherwise drop them as dead stores. The loop covers the whole buffer and not just
  // keyLength bytes.
  for (std::uint32_t i = 0; i < sizeof key; ++i) wipe[i] = 0;

  _SYS_CONSOLE_MESSAGE("Security:        ");
  // Each case ends its own line, except the two WEP ones, which leave that to PrintWepKeyType.
  switch (mode) {
    case WF_SECURITY_OPEN: _SYS_CONSOLE_MESSAGE("Open\r\n"); break;
    case WF_SECURITY_WEP_40:
      _SYS_CONSOLE_MESSAGE("WEP40, ");
      PrintWepKeyType();
      break;
    case WF_SECURITY_WEP_104:
      _SYS_CONSOLE_MESSAGE("WEP104, ");
      PrintWepKeyType();
      break;
    case WF_SECURITY_WPA_WITH_KEY: _SYS_CONSOLE_MESSAGE("WPA PSK with key\r\n"); break;
    case WF_SECURITY_WPA_WITH_PASS_PHRASE: _SYS_CONSOLE_MESSAGE("WPA PSK with pass phrase\r\n"); break;
    case WF_SECURITY_WPA2_WITH_KEY: _SYS_CONSOLE_MESSAGE("WPA2 PSK with key\r\n"); break;
    case WF_SECURITY_WPA2_WITH_PASS_PHRASE: _SYS_CONSOLE_MESSAGE("WPA2 PSK with pass phrase\r\n"); break;
    case WF_SECURITY_WPA_AUTO_WITH_KEY: _SYS_CONSOLE_MESSAGE("WPA PSK with key, auto-select\r\n"); break;
    case WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE:
      _SYS_CONSOLE_MESSAGE("WPA PSK with pass phrase, auto-select\r\n");
      break;
    case WF_SECURITY_WPS_PUSH_BUTTON: _SYS_CONSOLE_MESSAGE("WPS push button method\r\n"); break;
    case WF_SECURITY_WPS_PIN: _SYS_CONSOLE_MESSAGE("WPS PIN method\r\n"); break;
    case WF_SECURITY_WPA_ENTERPRISE: _SYS_CONSOLE_MESSAGE("WPA Enterprise\r\n"); break;
    default: _SYS_CONSOLE_MESSAGE("invalid security setting\r\n"); break;
  }
  // The key itself is never shown, whatever the mode.
  _SYS_CONSOLE_MESSAGE("Security Key:    ");
  // Only the two WPS modes add a text; for the others the field stays blank.
  if (mode == WF_SECURITY_WPS_PUSH_BUTTON || mode == WF_SECURITY_WPS_PIN) _SYS_CONSOLE_MESSAGE("Acquire from AP");
  _SYS_CONSOLE_MESSAGE("\r\n");
}

// The end of line comes after the switch, so an unknown mode still leaves a finished line.
void PrintTxMode() {
  std::uint8_t mode = 0;
  WF_GetTxMode(&mode);
  _SYS_CONSOLE_MESSAGE("Tx Mode:         ");
  switch (mode) {
    case WF_TXMODE_G_RATES: _SYS_CONSOLE_MESSAGE("802.11bg mixed"); break;
    case WF_TXMODE_B_RATES: _SYS_CONSOLE_MESSAGE("802.11b only"); break;
    case WF_TXMODE_LEGACY_RATES: _SYS_CONSOLE_MESSAGE("802.11b (1 and 2 Mbps only)"); break;
    default: _SYS_CONSOLE_MESSAGE("invalid network mode"); break;
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

void PrintIpConfig() {
  _SYS_CONSOLE_MESSAGE("IP Config:       ");
  // The interface is found by name, the same "WRX700" the DHCP hooks use.
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(TCPIP_STACK_NetHandle("WRX700"));
  // The null test must come first, as the flags are read through the pointer. An interface that is
  // not found is reported as static.
  _SYS_CONSOLE_MESSAGE(pNetIf != nullptr && pNetIf->Flags.bIsDHCPEnabled != 0 ? "dynamic\r\n" : "static\n\r");
}

// A connection lost (event 3 or 4): bit 7 of the info marks a received
// deauthentication, bit 6 a received disassociation (each with its 802.11
// reason), else the info is the module's loss reason.
void PrintLoss(bool permanently, std::uint16_t info) {
  const char* lead = permanently ? "Event: Connection Permanently Lost  -- eventInfo = "
                                 : "Event: Connection Temporarily Lost  -- eventInfo = ";
  _SYS_CONSOLE_MESSAGE(lead);
  // Bit 7 is tested before bit 6 and only the tested bit is cleared. Info 0x87 gives reason 7,
  // WF_CLASS3_FRAME_FROM_NONASSOC_STA; 0x48 gives reason 8, WF_DISASSOC_STA_HAS_LEFT. With both
  // bits set, 0xC3 leaves 0x43, which is past the table and prints as 67.
  if ((info & 0x80u) != 0) {
    _SYS_CONSOLE_MESSAGE("Received deauth : ");
    PrintCode(deauthDisssocReasonCodes, info & ~0x80u);
  } else if ((info & 0x40u) != 0) {
    _SYS_CONSOLE_MESSAGE("Received disassoc : ");
    PrintCode(deauthDisssocReasonCodes, info & ~0x40u);
  } else {
    // The number goes out before the text, so info 1 prints "1, WF_BEACON_TIMEOUT", and a code
    // past the table shows its number twice.
    _SYS_CONSOLE_PRINT("%d, ", info);
    PrintCode(connectionLostStrings, info);
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

// The high byte is the failure code and the low byte its detail, whose meaning depends on the
// failure. Info 0x0311 is failure 3 with status 17: WF_AUTHENTICATION_FAILURE :
// WF_AP_UNABLE_TO_HANDLE_NEW_STA.
void PrintFailure(std::uint16_t info) {
  const unsigned failure = info >> 8;
  const unsigned detail = info & 0xFFu;
  _SYS_CONSOLE_MESSAGE("Event: Connection Failed : ");
  PrintCode(connectionFailureStrings, failure);
  switch (failure) {
    // Here the whole low byte is the reason, with no marker bits to clear as in PrintLoss: 0x0F02
    // gives WF_RECV_DEAUTH : WF_PREV_AUTH_NOT_VALID.
    case 15:  // a deauthentication or disassociation received: its reason
    case 16:
      _SYS_CONSOLE_MESSAGE(" : ");
      PrintCode(deauthDisssocReasonCodes, detail);
      break;
    case 3:  // authentication or association refused: the status
    case 4:
      _SYS_CONSOLE_MESSAGE(" : ");
      PrintCode(statusCodes, detail);
      break;
    // Info 0x1152 has detail 0x52: state 5, EAP_RSP_M1, and error 2, DECRYPT_CRC_FAILURE.
    case 17:  // WPS: the state in the high four bits, the error in the low
      _SYS_CONSOLE_MESSAGE(" : ");
      PrintCode(wpsState, detail >> 4);
      _SYS_CONSOLE_MESSAGE(" : ");
      PrintCode(wpsConfigErr, detail & 0x0Fu);
      break;
    // Info 0x1291 has detail 0x91: state 9, P2PSTProvision, and error 1,
    // WFD_INFO_CURRENTLY_UNAVAILABLE.
    case 18:  // peer to peer: the same split
      _SYS_CONSOLE_MESSAGE(" : ");
      PrintCode(P2PState, detail >> 4);
      _SYS_CONSOLE_MESSAGE(" : ");
      PrintCode(P2PErr, detail & 0x0Fu);
      break;
    // Other failures have no decoded detail; the failure's own text, already printed, is the whole
    // message.
    default: break;
  }
  _SYS_CONSOLE_MESSAGE("\r\n");
}

}  // namespace

void OutputDemoHeader() {
  _SYS_CONSOLE_MESSAGE("\r\n");
  _SYS_CONSOLE_MESSAGE(kDumpRule);
  _SYS_CONSOLE_MESSAGE("*** WiFi TCP/IP Web Server Demo ***\r\n");
  _SYS_CONSOLE_MESSAGE(kDumpRule);
  PrintDevice();
  PrintDomain();
  PrintMac();
  PrintSsid();
  PrintNetworkType();
  PrintScanAndChannels();
  PrintReconnect();
  PrintSecurity();
  PrintTxMode();
  // Fixed text: no setting is queried for this line.
  _SYS_CONSOLE_MESSAGE("Power Save:      ");
  _SYS_CONSOLE_MESSAGE("Disabled\r\n");
  PrintIpConfig();
}

void ValidateConfig() {
  // The size of a string literal counts its terminator, so an empty SSID gives 1 and a one-letter
  // SSID gives 2.
  if (sizeof WF_DEFAULT_SSID > 1) return;
  // Printed before the assertion, so that the reason is on the console when the firmware stops.
  _SYS_CONSOLE_MESSAGE("Fatal Error:  Must define an SSID for this configuration\r\n");
  _SYS_ASSERT(__LINE__, kModule, "");
}

// Sets the flag and makes no management request itself, so the caller does not block here. The
// flag holds no count: two calls before it is next read ask for one print.
void WF_OutputConnectionContext() { g_outputConnectionContext = true; }

void _WF_OutputConnectionContext() {
  t_wfConnectContext context{};
  WF_ConnectContextGet(&context);
  _SYS_CONSOLE_MESSAGE("  Connected BSSID  :  ");
  // Prints every byte but the last with a colon after it; the line below prints the last one with
  // the end of line. Writing the bound as i + 1 keeps the unsigned arithmetic from going below
  // zero.
  for (std::uint32_t i = 0; i + 1 < sizeof context.bssid; ++i) _SYS_CONSOLE_PRINT("%02X:", context.bssid[i]);
  _SYS_CONSOLE_PRINT("%02X\r\n", context.bssid[sizeof context.bssid - 1]);
  _SYS_CONSOLE_MESSAGE("            Channel:  ");
  _SYS_CONSOLE_PRINT("%d\r\n", context.channel);
}

// Both kinds of loss share one decoder, as their info has the same layout and only the leading
// text differs. A failure's info is laid out differently and needs its own.
void WF_OutputConnectionDebugMsg(std::uint8_t event, std::uint16_t eventInfo) {
  switch (event) {
    case WF_EVENT_CONNECTION_FAILED: PrintFailure(eventInfo); break;
    case WF_EVENT_CONNECTION_TEMPORARILY_LOST: PrintLoss(false, eventInfo); break;
    case WF_EVENT_CONNECTION_PERMANENTLY_LOST: PrintLoss(true, eventInfo); break;
    default: break;
  }
}
