# The product's version, one for every program: the project's VERSION, in a
# generated header. A program links lxfb_version and includes
# "lxfb_version.h" (LXFB_VERSION, "1.2.3"); tools print it with
# lx_tools::PrintVersion (tools/common/tool_version.h).
include_guard(GLOBAL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/lxfb_version.h.in
               ${CMAKE_BINARY_DIR}/generated/lxfb_version.h @ONLY)
add_library(lxfb_version INTERFACE)
target_include_directories(lxfb_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
