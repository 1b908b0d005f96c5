# Third-party packages, all from Debian (installed by scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Protobuf REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PostgreSQL REQUIRED)
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBISAL REQUIRED IMPORTED_TARGET libisal)

# protobuf-lite only: the plug-in and the engine never need descriptors.
if(TARGET protobuf::libprotobuf-lite)
  set(LXFB_PROTOBUF_LITE protobuf::libprotobuf-lite)
else()
  set(LXFB_PROTOBUF_LITE ${Protobuf_LITE_LIBRARIES})
endif()

# lx_protobuf_lite_library(<target> <proto files...>)
# Compiles .proto files for the lite runtime into a static library whose
# headers are reachable as "<name>.pb.h" and whose sources land in
# ${CMAKE_CURRENT_BINARY_DIR}.
function(lx_protobuf_lite_library target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
  file(MAKE_DIRECTORY ${out_dir})
  set(srcs)
  set(hdrs)
  foreach(proto IN LISTS ARGN)
    get_filename_component(abs ${proto} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    get_filename_component(name ${abs} NAME_WE)
    list(APPEND srcs ${out_dir}/${name}.pb.cc)
    list(APPEND hdrs ${out_dir}/${name}.pb.h)
    add_custom_command(
      OUTPUT ${out_dir}/${name}.pb.cc ${out_dir}/${name}.pb.h
      COMMAND protobuf::protoc --cpp_out=${out_dir} -I ${dir} ${abs}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "protoc ${name}.proto"
      VERBATIM)
  endforeach()
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC ${LXFB_PROTOBUF_LITE})
  # Generated code is not ours to warn about.
  target_compile_options(${target} PRIVATE -w)
endfunction()
