# system_random: the random number service (start-up sampling of the ADC's
# RC clock against Timer 1, and the SHA-1 entropy pool).
sm_sources(system_random sys_random.cpp)
sm_links(system_random common system_services)
