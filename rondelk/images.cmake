# The firmware images: the simulator's launcher (sim/host/launcher.cpp, the
# program's real main) with the image's glue and the firmware. The board
# models register themselves from static constructors and the interrupt
# vectors are reached only through the board's weak references, so both
# libraries are linked whole. The images need the host side: none in the
# cross build.
if(SM_HOST_TOOLS AND TARGET sim_host)
  add_executable(rondelk ${SM_LAUNCHER_SOURCE} ${SM_IMAGE_GLUE_DIR}/rondelk.cpp)
  target_link_libraries(rondelk PRIVATE
    sm_host_options sim_host
    rondelk_app rondelk_config_eth system_startup bsp_ethernet storage_config_eth
    tcpip_stack tcpip_stack_eth qel90_mac qel9000 spi_eeprom
    system_command system_random platform_services system_services common platform sim_core)
  sm_link_whole(rondelk system_services sim_core)
  # ./run and the system tests program the demo page image.
  add_dependencies(rondelk nvpk_demo)
endif()
