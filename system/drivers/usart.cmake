# The UART character device behind the debug and console channels.
sm_sources(platform_services drv_usart.cpp)
