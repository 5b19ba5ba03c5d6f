// The application tasks: the board as an HTTP client of two outside
// services. In a fixed rotation they store the board's state (potentiometer,
// LEDs, push buttons, MAC address) as an XML record on the cloud service
// with an authenticated PUT, read the record back with a GET and toggle the
// LEDs by the bit mask in its <ledtoggle> element, and, at most every 30
// seconds, fetch a weather report whose temperature they show on the LCD.
//
// main calls rondelk_tasks once per main-loop pass with the stack's default
// interface; each call performs one step of the state machine and returns.
// The service host names and the cloud account come from the application's
// settings record (rondelk/SETTINGS.md).
//
// Two versions share this interface and the state machine: the production
// one (rondelk_tasks: the Ethernet image and the Wi-Fi image) is silent on
// the console after its start banner; the tracing one (rondelk_tasks_debug:
// the Ethernet debug image) reaches the cloud service by a dotted address,
// prints what it does and echoes the request and every byte of the reply.
//
// Kept as designed: there is no receive time-out (the service closes the
// connection, which every request asks for with "Connection: close"), the
// reply is read one byte per pass, and the count of DNS failures is not
// reset by a success, so every ninth failure, counted across transactions,
// abandons the transaction at hand.
//
// Main loop only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tcpip/core/tcpip_stack.h"

// Stores netH as the interface of this call and performs one step.
void rondelk_tasks(TCPIP_NET_HANDLE netH);

// The start output on the console and the MAC address on the LCD's first
// line; the rotation starts again from its first transaction.
void rondelk_init();

// Writes the Base64 form (RFC 4648, "=" fill, no line breaks) of the
// NUL-terminated text to b64dst, NUL-terminated. False, with b64dst empty,
// when it would not fit b64dstSize bytes.
[[nodiscard]] bool b64_encode(const char* clrstr, char* b64dst, std::size_t b64dstSize);
// Appends the four characters for one group of `len` input bytes (1 to 3)
// to the NUL-terminated text b64str, which must have room for them and a
// NUL after its end. Any other `len` appends nothing.
void encodeblock(const unsigned char* in, char* b64str, int len);

// The longest service host name this version's records hold: 63 in the
// production version, 57 in the tracing one, whose records carry a whole
// "Host: " line in a 64-byte field. The image hands it to the settings
// record (APP_SETTINGS_LimitHostNames), which is validated against it.
extern const std::size_t RONDELK_HOST_NAME_MAX;
