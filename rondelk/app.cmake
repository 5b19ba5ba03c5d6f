# The application's firmware libraries. rondelk_app is the main program
# (its main is renamed rondelk_main: on this board the simulator's start-up
# code calls it) and the settings record; each image links it with the
# configuration tables of its own interface (they name the driver's
# configuration record, a type only: the driver itself is linked by the image).
sm_firmware_library(rondelk_app ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/app_settings.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/main.cpp PROPERTIES COMPILE_DEFINITIONS main=rondelk_main)
target_link_libraries(rondelk_app PUBLIC system_startup system_services platform_services tcpip_stack common)

sm_firmware_library(rondelk_config_eth ${CMAKE_CURRENT_LIST_DIR}/app_config_eth.cpp)
target_link_libraries(rondelk_config_eth PUBLIC tcpip_stack)
