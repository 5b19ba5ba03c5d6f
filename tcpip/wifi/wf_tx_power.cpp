#include "tcpip/wifi/wf_tx_power.h"

#include "system/sys_debug.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_tx_power";

// The transmit power parameter is 16 bits, most significant byte first, on
// a set; a get answers 6 bytes, the current maximum in the first two.
constexpr std::uint8_t kTxPowerSetSize = 2;
constexpr std::uint8_t kTxPowerGetSize = 6;
// The factory maximum: 2 bytes, the value in the first.
constexpr std::uint8_t kFactoryMaxSize = 2;

}  // namespace

void WF_TxPowerSetMax(std::int8_t maxTxPower) {
  std::int8_t factoryMax = 0;
  WF_TxPowerGetFactoryMax(&factoryMax);
  if (maxTxPower > factoryMax) _SYS_ASSERT(__LINE__, kModule, "");
  const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(maxTxPower));
  const std::uint8_t value[kTxPowerSetSize] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  SendSetParamMsg(PARAM_TX_POWER, value, sizeof value);
}

void WF_TxPowerGetMax(std::int8_t* p_maxTxPower) {
  std::uint8_t value[kTxPowerGetSize];
  SendGetParamMsg(PARAM_TX_POWER, value, sizeof value);
  // The low byte of the 16-bit value; the other four bytes are not used.
  *p_maxTxPower = static_cast<std::int8_t>(value[1]);
}

void WF_TxPowerGetFactoryMax(std::int8_t* p_factoryMaxTxPower) {
  std::uint8_t value[kFactoryMaxSize];
  SendGetParamMsg(PARAM_FACTORY_SET_TX_MAX_POWER, value, sizeof value);
  *p_factoryMaxTxPower = static_cast<std::int8_t>(value[0]);
}
