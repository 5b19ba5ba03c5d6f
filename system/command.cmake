# The console command processor.
sm_sources(system_command sys_command.cpp)
sm_links(system_command system_services)
