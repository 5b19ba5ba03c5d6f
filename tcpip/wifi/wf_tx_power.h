// The WRX700 module's transmit power limit: the maximum it may transmit
// with (set and read) and the factory maximum, signed values in the
// module's units. Delivered on its own: neither firmware image calls it.
// Every operation blocks in the main loop until the module confirms.
#pragma once

#include <cstdint>

// A maximum above the factory maximum stops the firmware before anything
// is set.
void WF_TxPowerSetMax(std::int8_t maxTxPower);
void WF_TxPowerGetMax(std::int8_t* p_maxTxPower);
void WF_TxPowerGetFactoryMax(std::int8_t* p_factoryMaxTxPower);
