# The FNV hash, an object module of its own (the ARP cache's bucket hash).
sm_sources(hash_fnv core/hash_fnv.cpp)
