# The SPI EEPROM driver, its own deliverable. It takes the peripheral clock
# and the system clock from the clock queries and reports through the debug
# channel.
sm_sources(spi_eeprom drv_spi_eeprom.cpp)
sm_links(spi_eeprom system_services platform_services)
