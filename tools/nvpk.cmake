# The demo page image, packed from web/ at build time, and the packer's
# tests. SM_DEMO_NVPK names the image for the rest of the build (the
# simulator's image loader, the image read-back test); depend on the target
# nvpk_demo to have it built first.
set(SM_NVPK_TOOL ${PROJECT_SOURCE_DIR}/tools/nvpk/nvpkpack.py CACHE INTERNAL "page-image packer")
set(SM_DEMO_NVPK ${PROJECT_BINARY_DIR}/web/demo.nvpk CACHE INTERNAL "demo page image")
set(SM_WEB_DIR ${PROJECT_SOURCE_DIR}/web CACHE INTERNAL "demo web site sources")

file(GLOB_RECURSE _sm_web_files CONFIGURE_DEPENDS ${SM_WEB_DIR}/*)
add_custom_command(
  OUTPUT ${SM_DEMO_NVPK}
  COMMAND /usr/bin/python3 -B ${SM_NVPK_TOOL} pack ${SM_WEB_DIR} -o ${SM_DEMO_NVPK} --partition wifi
  DEPENDS ${SM_NVPK_TOOL} ${PROJECT_SOURCE_DIR}/tools/nvpk/variables.tsv ${_sm_web_files}
  COMMENT "Packing the demo web pages into ${SM_DEMO_NVPK}"
  VERBATIM)
add_custom_target(nvpk_demo ALL DEPENDS ${SM_DEMO_NVPK})

# The built image must read back in both builds.
add_test(NAME tools.nvpk_demo_verify
         COMMAND /usr/bin/python3 -B ${SM_NVPK_TOOL} verify ${SM_DEMO_NVPK} --partition wifi)

# The packer's own tests need no firmware build; run them once, on the host.
if(SM_HOST_TOOLS)
  add_test(NAME tools.nvpk
           COMMAND /usr/bin/python3 -B -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/tools
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/tools)
  set_tests_properties(tools.nvpk PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;SM_BUILD_DIR=${PROJECT_BINARY_DIR};SM_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 300)
endif()
