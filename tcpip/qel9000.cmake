# The Ethernet controller's driver, its own deliverable: SPI access, start,
# receive and transmit, DMA and power. It opens its channel through the SPI
# driver, waits on the tick service, draws from the LFSR and reports on the
# debug channel; the stack's interface record and MAC types are its API.
sm_sources(qel9000 drivers/qel9000/qel9000_spi.cpp drivers/qel9000/qel9000.cpp drivers/qel9000/qel9000_dma.cpp)
sm_links(qel9000 tcpip_stack platform_services system_services common)
