// The SPI channel and chip select of the WRX700 Wi-Fi module, as the board
// wires them (g_wfWiring; on this board SPI channel 1 and RD9): master mode,
// clock idle high, input sampled at the end of the data output time, 10 MHz,
// chip select active low.
//
// Transfers are polled and not re-entrant: they run in the main loop, and
// at interrupt level only while the main loop waits for a buffer move and
// makes no transfer of its own (see wf_driver_raw_24g.h).
#pragma once

#include <cstdint>

#include "tcpip/wifi/wf_registers.h"

// The board's wiring of the module, given to the driver before it starts
// (by the MAC's initialisation, from its configuration record). Until then
// it names no channel and the driver cannot start.
extern WRX700_WIRING g_wfWiring;

// Chip select an output driving high (deselected), then the channel opened.
// False only when no wiring was given: the open itself never fails.
[[nodiscard]] bool WF_SpiInit();
[[nodiscard]] bool ConfigureSpiWRX700();

void WF_SpiEnableChipSelect();   // RD9 low
void WF_SpiDisableChipSelect();  // RD9 high

// One full-duplex transfer of max(txLen, rxLen) bytes: the transmit bytes
// first, zeros after them; the first rxLen received bytes are stored, the
// first of them received while the first byte went out. Chip select is the
// caller's. A transfer while the module hibernates stops the firmware with
// an assertion: the module does not answer then.
void WF_SpiTxRx(const std::uint8_t* p_txBuf, std::uint16_t txLen, std::uint8_t* p_rxBuf,
                std::uint16_t rxLen);
