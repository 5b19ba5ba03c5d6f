# Reboot, watchdog and the real-time clock join the system services.
sm_sources(system_services sys_reboot.cpp sys_rtcc.cpp)
