# The peripheral-library calls: chip code written against the registers, so
# it runs unchanged on the simulated board.
sm_sources(platform plib_int.cpp plib_spi.cpp)
