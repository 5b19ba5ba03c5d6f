# User I/O: LEDs and debounced push buttons on the system tick.
sm_sources(platform_services sys_userio.cpp)
