# The protocol modules under the stack: the open-addressing table and ARP,
# IPv4 packets and the IPv4 module, the ICMP echo responder.
sm_sources(tcpip_stack core/oahash.cpp ipv4/arp.cpp ipv4/ipv4_packet.cpp ipv4/ipv4.cpp ipv4/icmp.cpp)
# ARP picks its buckets with the FNV hash (an object module of its own).
sm_links(tcpip_stack hash_fnv)
