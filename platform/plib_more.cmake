# Software reset and the real-time clock.
sm_sources(platform plib_reset.cpp plib_rtcc.cpp)
