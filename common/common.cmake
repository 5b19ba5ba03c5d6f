# Hashes, the LFSR generator and the text helpers.
sm_sources(common hashes.cpp lfsr.cpp helpers.cpp)
