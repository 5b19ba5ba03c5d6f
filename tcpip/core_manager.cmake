# The stack manager: start and tear-down, the task loop and receive
# dispatch, the interfaces and their address services, the MAC object's
# dispatch, and the module tables (alone in tcpip_modules.cpp, so a test can
# link its own tables in their place).
sm_sources(tcpip_stack core/tcpip_mac.cpp core/tcpip_netif.cpp core/tcpip_stack.cpp core/tcpip_task.cpp
           core/tcpip_modules.cpp)
# The stack tick, the random seed of the LFSR and the reports.
sm_links(tcpip_stack system_services system_random common platform_services)

# What differs between the two images (MAC driver row, the Wi-Fi driver's
# asynchronous task, the MAC event path and the Wi-Fi filters). An image
# links exactly one. They are object libraries: the shared code calls into
# them, so their objects must be in the link whatever the archive order.
add_library(tcpip_stack_eth OBJECT ${CMAKE_CURRENT_LIST_DIR}/core/tcpip_variant_eth.cpp)
target_link_libraries(tcpip_stack_eth PUBLIC sm_firmware_options tcpip_stack)
add_library(tcpip_stack_wifi OBJECT ${CMAKE_CURRENT_LIST_DIR}/core/tcpip_variant_wifi.cpp)
target_link_libraries(tcpip_stack_wifi PUBLIC sm_firmware_options tcpip_stack)
