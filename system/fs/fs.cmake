# The page-image reader and the file-system layer join the platform services.
sm_sources(platform_services nvpk.cpp sys_fs.cpp)
