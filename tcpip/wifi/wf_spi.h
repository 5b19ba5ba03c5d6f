// The SPI channel and chip select of the WRX700 Wi-Fi module: SPI channel 1
// in master mode (clock idle high, input sampled at the end of the data
// output time) at 10 MHz, chip select RD9, active low.
//
// Transfers are polled and not re-entrant: they run in the main loop, and
// at interrupt level only while the main loop waits for a buffer move and
// makes no transfer of its own (see wf_driver_raw_24g.h).
#pragma once

#include <cstdint>

// RD9 an output driving chip select high (deselected), then the channel
// opened. The open never fails: always true.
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
