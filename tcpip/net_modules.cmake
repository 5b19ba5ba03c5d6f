# The protocol modules under the stack: the open-addressing table and ARP,
# IPv4 packets and the IPv4 module, the ICMP echo responder.
sm_sources(tcpip_stack oahash.cpp arp.cpp ipv4_packet.cpp ipv4.cpp icmp.cpp)
# ARP picks its buckets with the FNV hash (an object module of its own).
sm_links(tcpip_stack hash_fnv)
