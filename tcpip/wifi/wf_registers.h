// The WRX700 Wi-Fi module as the host reaches it over SPI: its registers
// and their bits, the six RAW buffer windows, the move control word, and the
// framing of every buffer exchanged with the module (management requests,
// confirms and indications, received and transmitted data frames). The
// driver, the module's model (sim/devices/wrx700) and the tests all name the
// module through this one header.
//
// SPI framing: each register call is one chip-select frame. Its first byte
// is the command: the register number for a write, the register number with
// WF_READ_REGISTER_MASK set for a read. 16-bit registers travel most
// significant byte first. A data register streams bytes at its window's
// index, which the module advances with every byte and keeps across frames.
#pragma once

#include <cstdint>

#include "platform/plib_spi.h"
#include "platform/regs/gpio.h"
#include "tcpip/core/tcpip_wire.h"

// How a board connects the module: its SPI channel, its chip select and its
// two control pins. The board support describes the board's own (bsp/); the
// image's configuration hands it to the driver, and the simulated board
// wires the model from the same description. The module's interrupt output
// goes to external interrupt 1 (RE8), the chip's own pin for it.
struct WRX700_WIRING {
  SpiChannel spiChannel;
  VRX_PIN chipSelect;  // active low; the board pulls it up
  VRX_PIN reset;       // active low: the module is held in reset while it is low (or floats)
  VRX_PIN hibernate;   // high: the module is switched off
};

// ---- Registers ---------------------------------------------------------------------------

inline constexpr std::uint8_t WF_READ_REGISTER_MASK = 0x40;  // command byte of a read
inline constexpr std::uint8_t WF_REGISTER_MAX = 0x3F;        // highest register number

// 8-bit registers.
inline constexpr std::uint8_t WF_HOST_INTR_REG = 0x01;       // host interrupt: write 1 to clear
inline constexpr std::uint8_t WF_HOST_MASK_REG = 0x02;       // host interrupt mask: 1 enables
// 16-bit registers.
inline constexpr std::uint8_t WF_HOST_INTR2_REG = 0x2D;      // second-level interrupt: write 1 to clear
inline constexpr std::uint8_t WF_HOST_MASK2_REG = 0x2E;      // second-level mask: 1 enables
inline constexpr std::uint8_t WF_DATA_TX_SPACE_REG = 0x2F;   // bytes free in the data transmit pool
inline constexpr std::uint8_t WF_MGMT_TX_SPACE_REG = 0x31;   // bytes free in the management pool
inline constexpr std::uint8_t WF_HOST_CTRL_REG = 0x3C;       // reset and the analog bit-bang port
inline constexpr std::uint8_t WF_POWER_CTRL_REG = 0x3D;      // low power allowed (1) or not (0)
inline constexpr std::uint8_t WF_INDEX_ADDR_REG = 0x3E;      // selects an indirect register
inline constexpr std::uint8_t WF_INDEX_DATA_REG = 0x3F;      // the selected indirect register

// Host interrupt register (and its mask) bits.
inline constexpr std::uint8_t WF_HOST_INT_MGMT_MSG = 0x80;   // a management message is waiting
inline constexpr std::uint8_t WF_HOST_INT_DATA_PKT = 0x40;   // a data packet is waiting
inline constexpr std::uint8_t WF_HOST_INT_RAW1_DONE = 0x04;  // move of window 1 complete
inline constexpr std::uint8_t WF_HOST_INT_RAW0_DONE = 0x02;  // move of window 0 complete
inline constexpr std::uint8_t WF_HOST_INT_INT2 = 0x01;       // a second-level interrupt is pending
// The move completions the first level reports, and every source the
// driver enables.
inline constexpr std::uint8_t WF_HOST_INT_MOVES = WF_HOST_INT_RAW1_DONE | WF_HOST_INT_RAW0_DONE | WF_HOST_INT_INT2;
inline constexpr std::uint8_t WF_HOST_INT_ENABLED =
    WF_HOST_INT_MGMT_MSG | WF_HOST_INT_DATA_PKT | WF_HOST_INT_MOVES;
inline constexpr std::uint8_t WF_HOST_INT_ALL = 0xFF;

// Second-level interrupt register (and its mask) bits.
inline constexpr std::uint16_t WF_HOST_INT2_RAW2_DONE = 0x0010;
inline constexpr std::uint16_t WF_HOST_INT2_RAW3_DONE = 0x0020;
inline constexpr std::uint16_t WF_HOST_INT2_RAW4_DONE = 0x0004;
inline constexpr std::uint16_t WF_HOST_INT2_RAW5_DONE = 0x0008;
inline constexpr std::uint16_t WF_HOST_INT2_MOVES =
    WF_HOST_INT2_RAW2_DONE | WF_HOST_INT2_RAW3_DONE | WF_HOST_INT2_RAW4_DONE | WF_HOST_INT2_RAW5_DONE;
// What the driver enables: bits 0x0002 to 0x0020, the four completions
// among them. The module sets no second-level bit but the completions.
inline constexpr std::uint16_t WF_HOST_INT2_ENABLED = 0x003E;
inline constexpr std::uint16_t WF_HOST_INT2_ALL = 0xFFFF;

// Transmit space registers: the free byte count is in the low 12 bits.
inline constexpr std::uint16_t WF_TX_SPACE_MASK = 0x0FFF;

// Host control register.
inline constexpr std::uint16_t WF_HOST_CTRL_RESET = 0x0001;           // module reset while set
inline constexpr std::uint16_t WF_HOST_CTRL_BITBANG_SELECT = 0x1000;  // the analog port is driven
inline constexpr std::uint16_t WF_HOST_CTRL_BITBANG_DATA = 0x0400;
inline constexpr std::uint16_t WF_HOST_CTRL_BITBANG_CLOCK = 0x0200;   // sampled on its rising edge
inline constexpr unsigned WF_HOST_CTRL_BITBANG_PORT_SHIFT = 6;        // analog port number, bits 6 and 7
inline constexpr std::uint16_t WF_HOST_CTRL_BITBANG_PORT_MASK = 0x00C0;
inline constexpr unsigned WF_BITBANG_ADDRESS_BITS = 8;   // sent first, most significant bit first
inline constexpr unsigned WF_BITBANG_VALUE_BITS = 16;    // then the value, the same way
inline constexpr unsigned WF_BITBANG_ADDRESS_SHIFT = 2;  // the address goes out as (address & 0xFF) << 2

// Analog register types, each behind its own analog port.
inline constexpr std::uint8_t WF_ANALOG_PORT3_REG_TYPE = 8;
inline constexpr std::uint8_t WF_ANALOG_PORT2_REG_TYPE = 9;
inline constexpr std::uint8_t WF_ANALOG_PORT1_REG_TYPE = 10;
inline constexpr std::uint8_t WF_ANALOG_PORT0_REG_TYPE = 11;
inline constexpr std::uint8_t WF_ANALOG_PORT_NONE = 0xFF;

// Power control register values.
inline constexpr std::uint16_t WF_POWER_CTRL_MAY_SLEEP = 1;
inline constexpr std::uint16_t WF_POWER_CTRL_STAY_AWAKE = 0;

// Indirect registers (select with WF_INDEX_ADDR_REG, read WF_INDEX_DATA_REG).
inline constexpr std::uint16_t WF_HW_STATUS_REG = 0x2A;        // reset status
inline constexpr std::uint16_t WF_HW_STATUS_RESET_DONE = 0x1000;
inline constexpr std::uint16_t WF_HW_STATUS_NO_MODULE = 0xFFFF;  // what an empty bus reads
inline constexpr std::uint16_t WF_WAKE_STATUS_REG = 0x3E;      // wake status
inline constexpr std::uint16_t WF_WAKE_STATUS_ASLEEP = 0x0001;

// ---- RAW windows -------------------------------------------------------------------------

inline constexpr std::uint8_t RAW_DATA_RX_ID = 0;   // received data packets
inline constexpr std::uint8_t RAW_DATA_TX_ID = 1;   // data packets to send
inline constexpr std::uint8_t RAW_MGMT_RX_ID = 2;   // confirms and indications
inline constexpr std::uint8_t RAW_MGMT_TX_ID = 3;   // management requests
inline constexpr std::uint8_t RAW_SCRATCH_ID = 4;   // the scratch buffer
inline constexpr std::uint8_t RAW_UNUSED_ID = 5;
inline constexpr unsigned NUM_RAW_WINDOWS = 6;

// Per-window registers, by window number. The index, status and control
// registers are 16-bit; the data registers are streamed.
inline constexpr std::uint8_t g_RawIndexReg[NUM_RAW_WINDOWS] = {0x27, 0x2B, 0x1A, 0x1E, 0x0C, 0x22};
inline constexpr std::uint8_t g_RawStatusReg[NUM_RAW_WINDOWS] = {0x28, 0x2C, 0x1B, 0x1F, 0x0D, 0x23};
inline constexpr std::uint8_t g_RawCtrl0Reg[NUM_RAW_WINDOWS] = {0x25, 0x29, 0x18, 0x1C, 0x0A, 0x0E};
inline constexpr std::uint8_t g_RawCtrl1Reg[NUM_RAW_WINDOWS] = {0x26, 0x2A, 0x19, 0x1D, 0x0B, 0x0F};
inline constexpr std::uint8_t g_RawDataReg[NUM_RAW_WINDOWS] = {0x20, 0x21, 0x06, 0x07, 0x08, 0x09};
// The move-complete bit of each window: in the host interrupt register for
// windows 0 and 1, in the second-level register for windows 2 to 5.
inline constexpr std::uint16_t g_RawIntMask[NUM_RAW_WINDOWS] = {
    WF_HOST_INT_RAW0_DONE,  WF_HOST_INT_RAW1_DONE,  WF_HOST_INT2_RAW2_DONE,
    WF_HOST_INT2_RAW3_DONE, WF_HOST_INT2_RAW4_DONE, WF_HOST_INT2_RAW5_DONE};
// The host's past-end flag of each window (a bit of its own byte).
inline constexpr std::uint8_t g_RawAccessOutOfBoundsMask[NUM_RAW_WINDOWS] = {0x01, 0x02, 0x04,
                                                                             0x08, 0x10, 0x20};
// Whether the window's completion bit is in the host interrupt register.
[[nodiscard]] constexpr bool WF_RawDoneInFirstLevel(unsigned rawId) { return rawId < RAW_MGMT_RX_ID; }

// Window status register: bit 0 is set while the index is not inside a
// mounted buffer (no buffer, or an index past its end).
inline constexpr std::uint16_t WF_RAW_STATUS_INDEX_BAD = 0x0001;

// Move control word, written to control register 0 (the write starts the
// move); control register 1 holds the result once the move is complete.
inline constexpr std::uint16_t WF_RAW_MOVE_DESTINATION = 0x8000;  // the window receives
inline constexpr unsigned WF_RAW_MOVE_CODE_SHIFT = 8;
inline constexpr std::uint16_t WF_RAW_MOVE_CODE_MASK = 0x7000;
inline constexpr std::uint16_t WF_RAW_MOVE_SIZE_MASK = 0x0FFF;    // sizes up to 4095 bytes
inline constexpr std::uint16_t WF_RAW_MOVE_MAX_SIZE = WF_RAW_MOVE_SIZE_MASK;
// Move codes: what the other end of the move is.
inline constexpr std::uint8_t RAW_MAC = 0x00;          // destination: mount the next received buffer;
                                                       // source: hand the buffer to the transmitter
inline constexpr std::uint8_t RAW_MGMT_POOL = 0x10;    // allocate from / return to the management pool
inline constexpr std::uint8_t RAW_DATA_POOL = 0x20;    // allocate from / return to the data pool
inline constexpr std::uint8_t RAW_SCRATCH_POOL = 0x30; // mount / unmount the scratch buffer
inline constexpr std::uint8_t RAW_MAC_CHECKSUM = 0x70; // source only: checksum the window's bytes

[[nodiscard]] constexpr std::uint16_t WF_RawMoveWord(std::uint8_t srcDest, bool rawIsDestination,
                                                     std::uint16_t size) {
  return static_cast<std::uint16_t>((rawIsDestination ? WF_RAW_MOVE_DESTINATION : 0u) |
                                    (static_cast<unsigned>(srcDest) << WF_RAW_MOVE_CODE_SHIFT) |
                                    (size & WF_RAW_MOVE_SIZE_MASK));
}

// ---- Message framing ---------------------------------------------------------------------

// Byte 0 of every buffer exchanged with the module.
inline constexpr std::uint8_t WF_DATA_REQUEST_TYPE = 1;     // host to module
inline constexpr std::uint8_t WF_MGMT_REQUEST_TYPE = 2;     // host to module
inline constexpr std::uint8_t WF_MGMT_CONFIRM_TYPE = 2;     // module to host
inline constexpr std::uint8_t WF_DATA_RX_INDICATE_TYPE = 3; // module to host
inline constexpr std::uint8_t WF_MGMT_INDICATE_TYPE = 4;    // module to host

// A management request (header and data) fits one buffer of this size.
inline constexpr std::uint8_t WF_MAX_TX_MGMT_MSG_SIZE = 128;

// Request subtypes (byte 1 of a request and of its confirm).
enum : std::uint8_t {
  WF_SCAN_SUBTYPE = 1,
  WF_JOIN_SUBTYPE = 2,
  WF_AUTH_SUBTYPE = 3,
  WF_ASSOC_SUBTYPE = 4,
  WF_DISCONNECT_SUBTYPE = 5,
  WF_DISASOCC_SUBTYPE = 6,
  WF_SET_POWER_MODE_SUBTYPE = 7,
  WF_SET_PM_KEY_SUBTYPE = 8,
  WF_SET_WEP_MAP_SUBTYPE = 9,
  WF_SET_WEP_KEY_SUBTYPE = 10,
  WF_SET_TEMP_KEY_SUBTYPE = 11,
  WF_CALC_PSK_KEY_SUBTYPE = 12,
  WF_SET_WEP_KEY_ID_SUBTYPE = 13,
  WF_CONFIG_KEY_SPACE_SUBTYPE = 14,
  WF_SET_PARAM_SUBTYPE = 15,
  WF_GET_PARAM_SUBTYPE = 16,
  WF_ADHOC_CONNECT_SUBTYPE = 17,
  WF_ADHOC_START_SUBTYPE = 18,
  WF_CP_CREATE_PROFILE_SUBTYPE = 21,
  WF_CP_DELETE_PROFILE_SUBTYPE = 22,
  WF_CP_GET_ID_LIST_SUBTYPE = 23,
  WF_CP_SET_ELEMENT_SUBTYPE = 24,
  WF_CP_GET_ELEMENT_SUBTYPE = 25,
  WF_CA_SET_ELEMENT_SUBTYPE = 26,
  WF_CA_GET_ELEMENT_SUBTYPE = 27,
  WF_CM_CONNECT_SUBYTPE = 28,
  WF_CM_DISCONNECT_SUBYTPE = 29,
  WF_CM_GET_CONNECTION_STATUS_SUBYTPE = 30,
  WF_SCAN_START_SUBTYPE = 31,
  WF_SCAN_GET_RESULTS_SUBTYPE = 32,
  WF_CM_INFO_SUBTYPE = 33,
  WF_SCAN_FOR_IE_SUBTYPE = 34,
  WF_SCAN_IE_GET_RESULTS_SUBTYPE = 35,
  WF_CM_GET_CONNECTION_STATISTICS_SUBYTPE = 36,
  WF_NUM_REQUEST_SUBTYPES = 37,  // the count, not a request
};

// Confirm results.
enum t_mgmtErrors : std::uint8_t {
  WF_SUCCESS = 1,
  WF_ERROR_INVALID_SUBTYPE = 2,
  WF_ERROR_OPERATION_CANCELLED = 3,
  WF_ERROR_FRAME_END_OF_LINE_OCCURRED = 4,
  WF_ERROR_FRAME_RETRY_LIMIT_EXCEEDED = 5,
  WF_ERROR_EXPECTED_BSS_VALUE_NOT_IN_FRAME = 6,
  WF_ERROR_FRAME_SIZE_EXCEEDS_BUFFER_SIZE = 7,
  WF_ERROR_FRAME_ENCRYPT_FAILED = 8,
  WF_ERROR_INVALID_PARAM = 9,
  WF_ERROR_AUTH_REQ_ISSUED_WHILE_IN_AUTH_STATE = 10,
  WF_ERROR_ASSOC_REQ_ISSUED_WHILE_IN_ASSOC_STATE = 11,
  WF_ERROR_INSUFFICIENT_RESOURCES = 12,
  WF_ERROR_TIMEOUT_OCCURRED = 13,
  WF_ERROR_BAD_EXCHANGE_ENCOUNTERED_IN_FRAME_RECEPTION = 14,
  WF_ERROR_AUTH_REQUEST_REFUSED = 15,
  WF_ERROR_ASSOCIATION_REQUEST_REFUSED = 16,
  WF_ERROR_PRIOR_MGMT_REQUEST_IN_PROGRESS = 17,
  WF_ERROR_NOT_IN_JOINED_STATE = 18,
  WF_ERROR_NOT_IN_ASSOCIATED_STATE = 19,
  WF_ERROR_NOT_IN_AUTHENTICATED_STATE = 20,
  WF_ERROR_SUPPLICANT_FAILED = 21,
  WF_ERROR_UNSUPPORTED_FEATURE = 22,
  WF_ERROR_REQUEST_OUT_OF_SYNC = 23,
  WF_ERROR_CP_INVALID_ELEMENT_TYPE = 24,
  WF_ERROR_CP_INVALID_PROFILE_ID = 25,
  WF_ERROR_CP_INVALID_DATA_LENGTH = 26,
  WF_ERROR_CP_INVALID_SSID_LENGTH = 27,
  WF_ERROR_CP_INVALID_SECURITY_TYPE = 28,
  WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH = 29,
  WF_ERROR_CP_INVALID_WEP_KEY_ID = 30,
  WF_ERROR_CP_INVALID_NETWORK_TYPE = 31,
  WF_ERROR_CP_INVALID_ADHOC_MODE = 32,
  WF_ERROR_CP_INVALID_SCAN_TYPE = 33,
  WF_ERROR_CP_INVALID_CP_LIST = 34,
  WF_ERROR_CP_INVALID_CHANNEL_LIST_LENGTH = 35,
  WF_ERROR_NOT_CONNECTED = 36,
  WF_ERROR_ALREADY_CONNECTING = 37,
  WF_ERROR_DISCONNECT_FAILED = 38,
  WF_ERROR_NO_STORED_BSS_DESCRIPTOR = 39,
  WF_ERROR_INVALID_MAX_POWER = 40,
  WF_ERROR_CONNECTION_TERMINATED = 41,
  WF_ERROR_HOST_SCAN_NOT_ALLOWED = 42,
  WF_ERROR_INVALID_WPS_PIN = 44,
};

// Indication subtypes (byte 1 of an indication).
enum : std::uint8_t {
  WF_EVENT_CONNECTION_ATTEMPT_STATUS_SUBTYPE = 6,
  WF_EVENT_CONNECTION_LOST_SUBTYPE = 7,
  WF_EVENT_KEY_CALCULATION_REQUEST_SUBTYPE = 9,
  WF_EVENT_SCAN_RESULTS_READY_SUBTYPE = 11,
  WF_EVENT_SCAN_IE_RESULTS_READY_SUBTYPE = 12,
  WF_EVENT_SOFT_AP_EVENT_SUBTYPE = 13,
  WF_EVENT_DISCONNECT_DONE_SUBTYPE = 14,
};

// Connection attempt status (byte 2 of indication 6).
inline constexpr std::uint8_t WF_CONNECTION_ATTEMPT_SUCCESSFUL = 1;
// Kind of a connection change (byte 2 of indication 7).
inline constexpr std::uint8_t WF_CONNECTION_TEMPORARILY_LOST = 1;
inline constexpr std::uint8_t WF_CONNECTION_PERMANENTLY_LOST = 2;
inline constexpr std::uint8_t WF_CONNECTION_REESTABLISHED = 3;

// Connection states the module reports.
enum : std::uint8_t {
  WF_CSTATE_NOT_CONNECTED = 1,
  WF_CSTATE_CONNECTION_IN_PROGRESS = 2,
  WF_CSTATE_CONNECTED_INFRASTRUCTURE = 3,
  WF_CSTATE_CONNECTED_ADHOC = 4,
  WF_CSTATE_RECONNECTION_IN_PROGRESS = 5,
  WF_CSTATE_CONNECTION_PERMANENTLY_LOST = 6,
};

// Parameter numbers (set and get parameter requests).
enum : std::uint8_t {
  PARAM_MAC_ADDRESS = 1,
  PARAM_REGIONAL_DOMAIN = 2,
  PARAM_RTS_THRESHOLD = 3,
  PARAM_LONG_FRAME_RETRY_LIMIT = 4,
  PARAM_SHORT_FRAME_RETRY_LIMIT = 5,
  PARAM_TX_LIFETIME_TU = 6,
  PARAM_RX_LIFETIME_TU = 7,
  PARAM_SUPPLICANT_ON_OFF = 8,
  PARAM_CONFIRM_DATA_TX_REQ = 9,
  PARAM_MASTER_STATE = 10,
  PARAM_HOST_ALERT_BITS = 11,
  PARAM_NUM_MISSED_BEACONS = 12,
  PARAM_DIFS_AND_EIFS = 13,
  PARAM_TX_POWER = 14,
  PARAM_DEFAULT_DEST_MAC_ADDR = 15,
  PARAM_WPA_INFO_ELEMENT = 16,
  PARAM_RSN_INFO_ELEMENT = 17,
  PARAM_ON_OFF_RADIO = 18,
  PARAM_COMPARE_ADDRESS = 19,
  PARAM_SUBTYPE_FILTER = 20,
  PARAM_ACK_CONTROL = 21,
  PARAM_STAT_COUNTERS = 22,
  PARAM_TX_THROTTLE_TABLE = 23,
  PARAM_TX_THROTTLE_TABLE_ON_OFF = 24,
  PARAM_TX_CONTENTION_ARRAY = 25,
  PARAM_SYSTEM_VERSION = 26,
  PARAM_STATUE_INFO = 27,
  PARAM_SECURITY_CONTROL = 28,
  PARAM_FACTORY_SET_TX_MAX_POWER = 29,
  PARAM_WRX700 = 30,
  PARAM_CONNECT_CONTEXT = 31,
  PARAM_WICOM_MODE = 32,
  PARAM_WPA_TIMEOUT = 33,
  PARAM_TX_MODE = 34,
  PARAM_ENABLE_DEBUG_PRINT = 35,
  PARAM_BROADCAST_PROBE_RESPONSE = 36,
  PARAM_LINK_DOWN_THRESHOLD = 37,
  PARAM_STACK_VERSION = 38,
  PARAM_SET_PSK = 39,
  PARAM_YIELD_PASSPHRASE_TOHOST = 40,
  PARAM_USE_SW_MULTICAST_FILTER = 41,
  PARAM_LAST = PARAM_USE_SW_MULTICAST_FILTER,
};

// Connection profile elements.
enum : std::uint8_t {
  WF_CP_ELEMENT_SSID = 1,
  WF_CP_ELEMENT_BSSID = 2,
  WF_CP_ELEMENT_SECURITY = 3,
  WF_CP_ELEMENT_NETWORK_TYPE = 4,
  WF_CP_ELEMENT_ADHOC_BEHAVIOR = 5,
  WF_CP_ELEMENT_WEP_KEY_INDEX = 6,
  WF_CP_ELEMENT_SSID_TYPE = 7,
  WF_CP_ELEMENT_WEPKEY_TYPE = 8,
  WF_CP_ELEMENT_UPDATE_PMK = 9,
  WF_CP_ELEMENT_READ_WPS_CRED = 10,
};
// Network types (the profile's network type element).
enum : std::uint8_t {
  WF_INFRASTRUCTURE = 1,
  WF_ADHOC = 2,
  WF_P2P = 3,
  WF_SOFT_AP = 4,
};
// The one profile the host addresses.
inline constexpr std::uint8_t WF_CP_PROFILE_ID = 1;

// Connection algorithm elements.
enum : std::uint8_t {
  WF_CA_ELEMENT_SCANTYPE = 1,
  WF_CA_ELEMENT_RSSI = 2,
  WF_CA_ELEMENT_CP_LIST = 3,
  WF_CA_ELEMENT_LIST_RETRY_COUNT = 4,
  WF_CA_ELEMENT_EVENT_NOTIFICATION_ACTION = 5,
  WF_CA_ELEMENT_BEACON_TIMEOUT_ACTION = 6,
  WF_CA_ELEMENT_DEAUTH_ACTION = 7,
  WF_CA_ELEMENT_CHANNEL_LIST = 8,
  WF_CA_ELEMENT_LISTEN_INTERVAL = 9,
  WF_CA_ELEMENT_BEACON_TIMEOUT = 10,
  WF_CA_ELEMENT_SCAN_COUNT = 11,
  WF_CA_ELEMENT_MIN_CHANNEL_TIME = 12,
  WF_CA_ELEMENT_MAX_CHANNEL_TIME = 13,
  WF_CA_ELEMENT_PROBE_DELAY = 14,
  WF_CA_ELEMENT_DTIM_INTERVAL = 15,
  WF_CA_ELEMENT_BEACON_PERIOD = 16,
  WF_CA_ELEMENT_LAST = WF_CA_ELEMENT_BEACON_PERIOD,
};
inline constexpr std::uint8_t WF_RETRY_FOREVER = 255;      // list retry count
inline constexpr std::uint8_t WF_ATTEMPT_TO_RECONNECT = 1; // deauthentication and beacon actions
inline constexpr std::uint8_t WF_MAX_CHANNELS = 14;

// Security modes (byte 0 of the security element).
enum : std::uint8_t {
  WF_SECURITY_OPEN = 0,
  WF_SECURITY_WEP_40 = 1,
  WF_SECURITY_WEP_104 = 2,
  WF_SECURITY_WPA_WITH_KEY = 3,
  WF_SECURITY_WPA_WITH_PASS_PHRASE = 4,
  WF_SECURITY_WPA2_WITH_KEY = 5,
  WF_SECURITY_WPA2_WITH_PASS_PHRASE = 6,
  WF_SECURITY_WPA_AUTO_WITH_KEY = 7,
  WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE = 8,
  WF_SECURITY_WPS_PUSH_BUTTON = 9,
  WF_SECURITY_WPS_PIN = 10,
  WF_SECURITY_WPA_ENTERPRISE = 11,
};

// Power mode request data.
inline constexpr std::uint8_t PS_POLL_ENABLED = 0;
inline constexpr std::uint8_t PS_POLL_DISABLED = 1;

// ---- Message layouts ---------------------------------------------------------------------
// One view per format (tcpip/core/tcpip_wire.h): named offsets, a reading
// view, a writing view, the fields as values and Parse/Emit. A view is made
// over the bytes of a message actually read from the module (or the room
// of one being built); past those bytes a field reads 0.

// A management request: type 2, the subtype, then the requester's bytes,
// laid out by the kind of request.
namespace wf_request_wire {

inline constexpr std::uint32_t kType = 0;     // 8 bits, WF_MGMT_REQUEST_TYPE
inline constexpr std::uint32_t kSubtype = 1;  // 8 bits
inline constexpr std::uint32_t kHeaderSize = 2;
// Set and get parameter: a zero byte, the parameter, then (set) its value.
inline constexpr std::uint32_t kParamReserved = 2;  // 8 bits, 0
inline constexpr std::uint32_t kParam = 3;          // 8 bits, PARAM_*
inline constexpr std::uint32_t kParamValue = 4;     // the value's bytes
inline constexpr std::uint32_t kParamHeaderSize = 4;
// Profile element set and get: the profile, the element, (set) the data
// length and the data.
inline constexpr std::uint32_t kCpProfile = 2;  // 8 bits, WF_CP_PROFILE_ID
inline constexpr std::uint32_t kCpElement = 3;  // 8 bits, WF_CP_ELEMENT_*
inline constexpr std::uint32_t kCpLength = 4;   // 8 bits
inline constexpr std::uint32_t kCpData = 5;
inline constexpr std::uint32_t kCpGetSize = 4;
// Algorithm element set and get: the element, the data length (0 for a
// get) and the data.
inline constexpr std::uint32_t kCaElement = 2;  // 8 bits, WF_CA_ELEMENT_*
inline constexpr std::uint32_t kCaLength = 3;   // 8 bits
inline constexpr std::uint32_t kCaData = 4;
// Connect: the profile and a zero byte.
inline constexpr std::uint32_t kConnectProfile = 2;  // 8 bits
inline constexpr std::uint32_t kConnectReserved = 3;
inline constexpr std::uint32_t kConnectSize = 4;
// Power mode: mode, wake, DTIMs received, a zero byte.
inline constexpr std::uint32_t kPowerMode = 2;
inline constexpr std::uint32_t kPowerWake = 3;
inline constexpr std::uint32_t kPowerRcvDtims = 4;
inline constexpr std::uint32_t kPowerModeSize = 6;
// Scan start: all networks (0xFF) or the profile's, a zero byte. Scan
// result: the list index, then 1.
inline constexpr std::uint32_t kScanWhat = 2;
inline constexpr std::uint32_t kScanSize = 4;
inline constexpr std::uint32_t kScanIndex = 2;
static_assert(kParamValue == kParamHeaderSize && kCpLength + 1 == kCpData && kCaLength + 1 == kCaData);

class Request {
 public:
  constexpr explicit Request(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr tcpip_wire::View Bytes() const { return v_; }
  [[nodiscard]] constexpr std::uint8_t Type() const { return v_.U8(kType); }
  [[nodiscard]] constexpr std::uint8_t Subtype() const { return v_.U8(kSubtype); }
  [[nodiscard]] constexpr std::uint8_t Param() const { return v_.U8(kParam); }
  [[nodiscard]] constexpr tcpip_wire::View ParamValue() const { return v_.From(kParamValue); }
  [[nodiscard]] constexpr std::uint8_t CpProfile() const { return v_.U8(kCpProfile); }
  [[nodiscard]] constexpr std::uint8_t CpElement() const { return v_.U8(kCpElement); }
  [[nodiscard]] constexpr std::uint8_t CpLength() const { return v_.U8(kCpLength); }
  [[nodiscard]] constexpr tcpip_wire::View CpData() const { return v_.From(kCpData); }
  [[nodiscard]] constexpr std::uint8_t CaElement() const { return v_.U8(kCaElement); }
  [[nodiscard]] constexpr std::uint8_t CaLength() const { return v_.U8(kCaLength); }
  [[nodiscard]] constexpr tcpip_wire::View CaData() const { return v_.From(kCaData); }
  [[nodiscard]] constexpr std::uint8_t ConnectProfile() const { return v_.U8(kConnectProfile); }
  [[nodiscard]] constexpr std::uint8_t PowerMode() const { return v_.U8(kPowerMode); }
  [[nodiscard]] constexpr std::uint8_t ScanIndex() const { return v_.U8(kScanIndex); }

 private:
  tcpip_wire::View v_;
};

class RequestMut : public Request {
 public:
  constexpr explicit RequestMut(tcpip_wire::MutView m) : Request(m.Read()), m_(m) {}
  constexpr void SetType(std::uint8_t v) const { m_.SetU8(kType, v); }
  constexpr void SetSubtype(std::uint8_t v) const { m_.SetU8(kSubtype, v); }
  constexpr void SetParam(std::uint8_t v) const {
    m_.SetU8(kParamReserved, 0);
    m_.SetU8(kParam, v);
  }
  constexpr void SetCpProfile(std::uint8_t v) const { m_.SetU8(kCpProfile, v); }
  constexpr void SetCpElement(std::uint8_t v) const { m_.SetU8(kCpElement, v); }
  constexpr void SetCaElement(std::uint8_t v) const { m_.SetU8(kCaElement, v); }
  constexpr void SetCaLength(std::uint8_t v) const { m_.SetU8(kCaLength, v); }
  constexpr void SetConnectProfile(std::uint8_t v) const {
    m_.SetU8(kConnectProfile, v);
    m_.SetU8(kConnectReserved, 0);
  }

 private:
  tcpip_wire::MutView m_;
};

// The header's fields.
struct Fields {
  std::uint8_t type;
  std::uint8_t subtype;
};
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, Fields* f) {
  const Request r(v);
  if (!r.Complete()) return false;
  *f = Fields{r.Type(), r.Subtype()};
  return true;
}
[[nodiscard]] constexpr bool Emit(const Fields& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kHeaderSize)) return false;
  const RequestMut r(out);
  r.SetType(f.type);
  r.SetSubtype(f.subtype);
  return true;
}

}  // namespace wf_request_wire

// A confirm (tMgmtMsgRxHdr, then the answer's data): type 2, the subtype of
// the request it answers, the result (WF_SUCCESS or a t_mgmtErrors code),
// the module's MAC state. Where the data begins depends on the request.
namespace wf_confirm_wire {

inline constexpr std::uint32_t kType = 0;      // 8 bits, WF_MGMT_CONFIRM_TYPE
inline constexpr std::uint32_t kSubtype = 1;   // 8 bits
inline constexpr std::uint32_t kResult = 2;    // 8 bits, t_mgmtErrors
inline constexpr std::uint32_t kMacState = 3;  // 8 bits, not used by the driver
inline constexpr std::uint32_t kHeaderSize = 4;
// Connection state: the state, then one byte more.
inline constexpr std::uint32_t kConnectionState = 4;
inline constexpr std::uint32_t kConnectionStateSize = 2;
// Create profile: the profile's identifier.
inline constexpr std::uint32_t kCreatedProfile = 4;
// Scan result: one byte, then the 58-byte record.
inline constexpr std::uint32_t kScanResult = 5;
// Get parameter: the parameter, the value's length, the value.
inline constexpr std::uint32_t kParam = 4;
inline constexpr std::uint32_t kParamLength = 5;
inline constexpr std::uint32_t kParamValue = 6;
// Algorithm element get (tCAElementResponseHdr): element, length, data.
inline constexpr std::uint32_t kCaElement = 4;
inline constexpr std::uint32_t kCaLength = 5;
inline constexpr std::uint32_t kCaData = 6;
// Profile element get (tCPElementResponseHdr): profile, element, length,
// data.
inline constexpr std::uint32_t kCpProfile = 4;
inline constexpr std::uint32_t kCpElement = 5;
inline constexpr std::uint32_t kCpLength = 6;
inline constexpr std::uint32_t kCpData = 7;
static_assert(kParamValue == kParamLength + 1 && kCaData == kCaLength + 1 && kCpData == kCpLength + 1);

class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr std::uint8_t Type() const { return v_.U8(kType); }
  [[nodiscard]] constexpr std::uint8_t Subtype() const { return v_.U8(kSubtype); }
  [[nodiscard]] constexpr std::uint8_t Result() const { return v_.U8(kResult); }
  [[nodiscard]] constexpr std::uint8_t MacState() const { return v_.U8(kMacState); }

 private:
  tcpip_wire::View v_;
};

class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}
  constexpr void SetType(std::uint8_t v) const { m_.SetU8(kType, v); }
  constexpr void SetSubtype(std::uint8_t v) const { m_.SetU8(kSubtype, v); }
  constexpr void SetResult(std::uint8_t v) const { m_.SetU8(kResult, v); }
  constexpr void SetMacState(std::uint8_t v) const { m_.SetU8(kMacState, v); }

 private:
  tcpip_wire::MutView m_;
};

struct Fields {
  std::uint8_t type;
  std::uint8_t subtype;
  std::uint8_t result;
  std::uint8_t macState;
};
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, Fields* f) {
  const Header h(v);
  if (!h.Complete()) return false;
  *f = Fields{h.Type(), h.Subtype(), h.Result(), h.MacState()};
  return true;
}
[[nodiscard]] constexpr bool Emit(const Fields& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kHeaderSize)) return false;
  const HeaderMut h(out);
  h.SetType(f.type);
  h.SetSubtype(f.subtype);
  h.SetResult(f.result);
  h.SetMacState(f.macState);
  return true;
}

}  // namespace wf_confirm_wire
using tMgmtMsgRxHdr = wf_confirm_wire::Header;

// An indication (tMgmtIndicateHdr, then its data): type 4, the subtype.
namespace wf_indicate_wire {

inline constexpr std::uint32_t kType = 0;     // 8 bits, WF_MGMT_INDICATE_TYPE
inline constexpr std::uint32_t kSubtype = 1;  // 8 bits
inline constexpr std::uint32_t kHeaderSize = 2;
inline constexpr std::uint32_t kData = 2;
// Data sizes: connection status and loss (status or kind, then a code),
// scan results ready (the count), information elements ready (16 bits),
// the pass phrase ready (length, 64-byte key, length, 32-byte SSID), a
// soft access point event (event, reason, address).
inline constexpr std::uint32_t kStatusSize = 2;
inline constexpr std::uint32_t kScanCountSize = 1;
inline constexpr std::uint32_t kIeResultSize = 2;
inline constexpr std::uint32_t kPassphraseReadySize = 98;
inline constexpr std::uint32_t kSoftApEventSize = 8;
static_assert(kPassphraseReadySize == 1 + 64 + 1 + 32);

class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr std::uint8_t Type() const { return v_.U8(kType); }
  [[nodiscard]] constexpr std::uint8_t Subtype() const { return v_.U8(kSubtype); }

 private:
  tcpip_wire::View v_;
};

class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}
  constexpr void SetType(std::uint8_t v) const { m_.SetU8(kType, v); }
  constexpr void SetSubtype(std::uint8_t v) const { m_.SetU8(kSubtype, v); }

 private:
  tcpip_wire::MutView m_;
};

struct Fields {
  std::uint8_t type;
  std::uint8_t subtype;
};
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, Fields* f) {
  const Header h(v);
  if (!h.Complete()) return false;
  *f = Fields{h.Type(), h.Subtype()};
  return true;
}
[[nodiscard]] constexpr bool Emit(const Fields& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kHeaderSize)) return false;
  const HeaderMut h(out);
  h.SetType(f.type);
  h.SetSubtype(f.subtype);
  return true;
}

}  // namespace wf_indicate_wire
using tMgmtIndicateHdr = wf_indicate_wire::Header;

inline constexpr std::uint32_t WF_SNAP_SIZE = 6;
inline constexpr std::uint8_t WF_SNAP_HEADER[WF_SNAP_SIZE] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
inline constexpr std::uint32_t WF_MAC_ADDRESS_SIZE = 6;

// A received data packet in window 0: type 3, a subtype, eight unused
// bytes, then (t_wfRxPreamble) the SNAP header, the destination and source
// addresses and the EtherType, then the payload.
namespace wf_rx_wire {

inline constexpr std::uint32_t kType = 0;        // 8 bits, WF_DATA_RX_INDICATE_TYPE
inline constexpr std::uint32_t kSubtype = 1;     // 8 bits, not tested
inline constexpr std::uint32_t kPreamble = 10;   // t_wfRxPreamble, 20 bytes
inline constexpr std::uint32_t kSnap = 10;       // 6 bytes
inline constexpr std::uint32_t kDest = 16;       // 6 bytes
inline constexpr std::uint32_t kSource = 22;     // 6 bytes
inline constexpr std::uint32_t kEtherType = 28;  // 16 bits
inline constexpr std::uint32_t kPayload = 30;
inline constexpr std::uint32_t kPreambleSize = 20;
inline constexpr std::uint8_t kDataSubtype = 1;  // what the module sends
static_assert(kPreamble + kPreambleSize == kPayload && kSnap + WF_SNAP_SIZE == kDest);
static_assert(kDest + WF_MAC_ADDRESS_SIZE == kSource && kSource + WF_MAC_ADDRESS_SIZE == kEtherType);

class Packet {
 public:
  constexpr explicit Packet(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kPayload); }
  [[nodiscard]] constexpr std::uint8_t Type() const { return v_.U8(kType); }
  [[nodiscard]] constexpr std::uint8_t Subtype() const { return v_.U8(kSubtype); }
  [[nodiscard]] constexpr tcpip_wire::View Snap() const { return v_.From(kSnap).Prefix(WF_SNAP_SIZE); }
  [[nodiscard]] constexpr tcpip_wire::View Dest() const { return v_.From(kDest).Prefix(WF_MAC_ADDRESS_SIZE); }
  [[nodiscard]] constexpr tcpip_wire::View Source() const { return v_.From(kSource).Prefix(WF_MAC_ADDRESS_SIZE); }
  [[nodiscard]] constexpr std::uint16_t EtherType() const { return v_.U16(kEtherType); }
  [[nodiscard]] constexpr tcpip_wire::View Payload() const { return v_.From(kPayload); }

 private:
  tcpip_wire::View v_;
};

class PacketMut : public Packet {
 public:
  constexpr explicit PacketMut(tcpip_wire::MutView m) : Packet(m.Read()), m_(m) {}
  constexpr void SetType(std::uint8_t v) const { m_.SetU8(kType, v); }
  constexpr void SetSubtype(std::uint8_t v) const { m_.SetU8(kSubtype, v); }
  void SetSnap() const { (void)m_.Put(kSnap, WF_SNAP_HEADER, WF_SNAP_SIZE); }
  void SetDest(const std::uint8_t* a) const { (void)m_.Put(kDest, a, WF_MAC_ADDRESS_SIZE); }
  void SetSource(const std::uint8_t* a) const { (void)m_.Put(kSource, a, WF_MAC_ADDRESS_SIZE); }
  constexpr void SetEtherType(std::uint16_t v) const { m_.SetU16(kEtherType, v); }

 private:
  tcpip_wire::MutView m_;
};

}  // namespace wf_rx_wire

// A data packet to send in window 1: the data request preamble, the
// destination address, the SNAP header, the EtherType, the payload; the
// module adds the source address itself.
namespace wf_tx_wire {

inline constexpr std::uint32_t kPreamble = 0;    // 4 bytes, WF_TX_DATA_PREAMBLE
inline constexpr std::uint32_t kDest = 4;        // 6 bytes
inline constexpr std::uint32_t kSnap = 10;       // 6 bytes
inline constexpr std::uint32_t kEtherType = 16;  // 16 bits
inline constexpr std::uint32_t kPayload = 18;
inline constexpr std::uint32_t kPreambleSize = 4;
static_assert(kPreamble + kPreambleSize == kDest && kDest + WF_MAC_ADDRESS_SIZE == kSnap);
static_assert(kSnap + WF_SNAP_SIZE == kEtherType && kEtherType + 2 == kPayload);

class Packet {
 public:
  constexpr explicit Packet(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kPayload); }
  [[nodiscard]] constexpr std::uint8_t Type() const { return v_.U8(kPreamble); }
  [[nodiscard]] constexpr tcpip_wire::View Dest() const { return v_.From(kDest).Prefix(WF_MAC_ADDRESS_SIZE); }
  [[nodiscard]] constexpr tcpip_wire::View Snap() const { return v_.From(kSnap).Prefix(WF_SNAP_SIZE); }
  [[nodiscard]] constexpr std::uint16_t EtherType() const { return v_.U16(kEtherType); }
  [[nodiscard]] constexpr tcpip_wire::View Payload() const { return v_.From(kPayload); }

 private:
  tcpip_wire::View v_;
};

}  // namespace wf_tx_wire

inline constexpr std::uint8_t WF_TX_DATA_PREAMBLE[wf_tx_wire::kPreambleSize] = {WF_DATA_REQUEST_TYPE, 0x01, 0x01,
                                                                               0x00};
// The largest data buffer the host allocates (an Ethernet frame's worth).
inline constexpr std::uint16_t WF_MAX_DATA_TX_BUFFER = 1522;
