# The Wi-Fi interface driver: SPI access and the interrupt line, the RAW
# buffer windows, the driver core and its async task, the parameter
# messages, the indications, the event group, power save and the data
# path's buffer mapping. It reaches the management exchange and the
# connection manager (below, object modules of their own) through their
# declarations, as they reach it.
sm_sources(wifi_driver wf_spi.cpp wf_eint.cpp wf_driver_com_24g.cpp wf_driver_raw_24g.cpp wf_power_save.cpp
           wf_mac_24g.cpp wrx700_events.cpp wf_event_handler.cpp wf_connection_algorithm.cpp
           wf_param_msg_24g.cpp)
sm_links(wifi_driver tcpip_stack platform_services system_services common)

# The Wi-Fi management message exchange and the connection manager, each an
# object module of its own deliverable. The driver calls into both (the
# interrupt service signals confirms, the indications set the logical
# connection): as object libraries their code is in the link whatever the
# archive order.
add_library(wf_mgmt_msg_24g OBJECT ${CMAKE_CURRENT_LIST_DIR}/wf_mgmt_msg_24g.cpp)
target_link_libraries(wf_mgmt_msg_24g PUBLIC sm_firmware_options wifi_driver)
add_library(wf_connection_manager OBJECT ${CMAKE_CURRENT_LIST_DIR}/wf_connection_manager.cpp)
target_link_libraries(wf_connection_manager PUBLIC sm_firmware_options wifi_driver wf_mgmt_msg_24g)
