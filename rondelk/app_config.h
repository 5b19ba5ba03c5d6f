// The configuration the application starts the stack from: the network
// configuration table (one interface) and the module configuration table.
// Each image defines its own (app_config_eth.cpp, and the Wi-Fi image's
// file when it joins).
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_stack.h"

inline constexpr int TCPIP_HOSTS_CONFIGURATION_COUNT = 1;
extern const TCPIP_NETWORK_CONFIG TCPIP_HOSTS_CONFIGURATION[TCPIP_HOSTS_CONFIGURATION_COUNT];

// The rows of the modules built into the image so far, in table order.
extern const TCPIP_STACK_MODULE_CONFIG TCPIP_STACK_MODULE_CONFIG_TBL[];
extern const int TCPIP_STACK_MODULE_CONFIG_TBL_COUNT;

// The interface whose address the main loop reports ("QEL9000", "WRX700").
extern const char APP_INTERFACE_NAME[];

// The web server's connection records: requests served at once. The web
// application keeps per-connection state for as many.
inline constexpr std::uint16_t APP_HTTP_CONNECTIONS = 4;
