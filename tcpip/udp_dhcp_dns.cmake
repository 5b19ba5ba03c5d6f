# UDP and the services on it: the DHCP client (with the entry points that
# stand in for the DHCP server and the link-local service) and the DNS
# client.
sm_sources(tcpip_stack transport/udp.cpp services/dhcp.cpp services/dhcp_hooks.cpp services/dns.cpp)
