# tcpip_stack: the private heap, the single and notification lists and the
# stack helpers, the MAC-buffer checksum among them (the stack manager joins
# from its own fragment).
sm_sources(tcpip_stack core/tcpip_heap.cpp core/tcpip_notify.cpp core/tcpip_helpers.cpp core/tcpip_helpers_mac.cpp)
# Failed debug allocations and list misuse are reported on the debug
# channel; the parsers use the text helpers.
sm_links(tcpip_stack platform_services common)
