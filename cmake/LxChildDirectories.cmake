# lx_add_child_directories(): every subfolder of the current source folder
# that has a CMakeLists.txt is one component's part of that folder; they are
# added in name order. A macro, so that the children see (and may set) the
# caller's variables as add_subdirectory there would.
macro(lx_add_child_directories)
  file(GLOB _lx_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _lx_children)
  foreach(_lx_child IN LISTS _lx_children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_lx_child}/CMakeLists.txt)
      add_subdirectory(${_lx_child})
    endif()
  endforeach()
endmacro()
