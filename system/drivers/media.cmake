# The storage media layer (over the SPI EEPROM) joins the platform services;
# each firmware image links the storage description of its own partitions.
sm_sources(platform_services drv_media.cpp)
sm_links(platform_services spi_eeprom)
sm_sources(storage_config_eth media_config_eth.cpp)
sm_sources(storage_config_wifi media_config_wifi.cpp)
