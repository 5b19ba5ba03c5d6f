# Board support. Each image links one of the two libraries: bsp (the Wi-Fi
# image) or bsp_ethernet (the Ethernet image, which also deselects the
# Ethernet controller).
sm_sources(bsp bsp.cpp bsp_wifi.cpp)
sm_sources(bsp_ethernet bsp.cpp bsp_ethernet.cpp)
