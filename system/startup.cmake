# System start-up (SYS_Initialize, SYS_Tasks, SYS_DRIVERS_Initialize), the
# start-up part of the system_services deliverable. It calls the image's
# board support (through system/sys_board.h) and storage description, which
# differ between the images, so it is a library of its own that each image links
# beside its own bsp_* and storage_config_* libraries: inside
# system_services it would make every program that links system_services
# whole (for the interrupt vectors) pull in one image's board.
sm_sources(system_startup sys_init.cpp)
sm_links(system_startup system_services platform_services system_command system_random)
