# The console command processor: it talks through the console channel and
# reboots through the system services.
sm_sources(system_command sys_command.cpp)
sm_links(system_command platform_services system_services)
