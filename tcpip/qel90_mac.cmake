# The Ethernet controller's MAC object, its own deliverable: the stack's MAC
# table entries for the controller and the object that forwards to the
# driver.
sm_sources(qel90_mac drivers/qel9000/qel90_mac.cpp)
sm_links(qel90_mac qel9000 tcpip_stack)
