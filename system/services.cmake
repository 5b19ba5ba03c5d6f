# system_services: the system tick and its timers, the interrupt sources and
# vectors, and the clock queries.
sm_sources(system_services sys_tick.cpp sys_int.cpp sys_clk.cpp)
# The interrupt-source service reports faults through the debug channel.
sm_links(system_services platform_services)
