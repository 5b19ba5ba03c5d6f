// The configuration the application starts the stack from: the network
// configuration table (one interface) and the module configuration table,
// whose protocol rows both images share (app_config_modules.cpp) and whose
// last row is the image's MAC driver with its configuration record. Each
// image defines its own interface table, driver row and event handling
// (app_config_eth.cpp; app_config_wifi.cpp with app_wifi.cpp).
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_stack.h"

inline constexpr int TCPIP_HOSTS_CONFIGURATION_COUNT = 1;
extern const TCPIP_NETWORK_CONFIG TCPIP_HOSTS_CONFIGURATION[TCPIP_HOSTS_CONFIGURATION_COUNT];

// The rows of the modules built into the image, in table order, the MAC
// driver's last.
extern const TCPIP_STACK_MODULE_CONFIG TCPIP_STACK_MODULE_CONFIG_TBL[];
extern const int TCPIP_STACK_MODULE_CONFIG_TBL_COUNT;

// The image's MAC driver and its configuration record (constant
// initialised, so the shared table may name them).
extern const TCPIP_STACK_MODULE APP_MAC_MODULE;
extern const void* const APP_MAC_MODULE_CONFIG;

// The interface whose address the main loop reports ("QEL9000", "WRX700").
extern const char APP_INTERFACE_NAME[];

// The web server's connection records: requests served at once. The web
// application keeps per-connection state for as many.
inline constexpr std::uint16_t APP_HTTP_CONNECTIONS = 4;

// What the main program does with the stack's interface events: the Wi-Fi
// image registers a handler on the Wi-Fi interface after the start and
// hands the driver's events to the application once a pass; the Ethernet
// image's interface reports none.
void APP_StackEventsRegister();
void APP_StackEventsProcess();
