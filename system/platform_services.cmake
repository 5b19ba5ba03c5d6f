# platform_services: the reporting and output channels (the UART driver is
# added by drivers/usart.cmake).
sm_sources(platform_services sys_debug.cpp)
# The UART driver takes its divisor from the clock queries.
sm_links(platform_services system_services)
