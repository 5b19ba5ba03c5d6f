# The host library's packages and the pieces that are not in it.
#
# User-mode networking needs libslirp (pkg-config slirp; tools/setup-deps
# installs it). Without it the images still build, with the TAP backend
# only, so that a machine without the package can run everything else.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SM_SLIRP QUIET IMPORTED_TARGET slirp)
endif()

get_target_property(_sm_host_sources sim_host SOURCES)
# The launcher holds the image programs' main: each image compiles it with
# its own glue (sim/host/images/), so it stays out of the library.
list(FILTER _sm_host_sources EXCLUDE REGEX "/host/launcher\\.cpp$")
if(SM_SLIRP_FOUND)
  target_link_libraries(sim_host PUBLIC PkgConfig::SM_SLIRP)
  target_compile_definitions(sim_host PUBLIC SM_HAVE_SLIRP=1)
else()
  message(WARNING "libslirp not found (pkg-config slirp): the images are built without "
                  "user-mode networking; tools/setup-deps installs it")
  list(FILTER _sm_host_sources EXCLUDE REGEX "/net/slirp\\.cpp$")
  target_compile_definitions(sim_host PUBLIC SM_HAVE_SLIRP=0)
endif()
set_property(TARGET sim_host PROPERTY SOURCES ${_sm_host_sources})
set(SM_LAUNCHER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/host/launcher.cpp CACHE INTERNAL "the image programs' main")
set(SM_IMAGE_GLUE_DIR ${CMAKE_CURRENT_LIST_DIR}/host/images CACHE INTERNAL "the images' launcher glue")
