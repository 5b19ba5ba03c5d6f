# The idle benchmark: an idle firmware main loop on the board, in virtual
# time (simulated seconds per host second) and in live time (host CPU used).
add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/idle.cpp)
target_link_libraries(bench_idle PRIVATE sm_host_options sim_core platform system_services)
# The tick's vector is reached only through the board's weak reference.
sm_link_whole(bench_idle system_services sim_core)
