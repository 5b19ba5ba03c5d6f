# The SPI driver of the network controller drivers. It takes its time bound
# from the clock queries and reports on the debug channel.
sm_sources(platform_services drv_spi.cpp)
sm_links(platform_services system_services)
