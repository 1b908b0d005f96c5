# Fails unless the library's dynamic symbol table defines exactly the
# fifteen engine functions. Run as: cmake -DNM=<nm> -DLIB=<file> -P check_exports.cmake
set(expected
  LX_FB_addFbData LX_FB_allocCtx LX_FB_createHandle LX_FB_destroyHandle LX_FB_freeCtx
  LX_FB_genGuid LX_FB_getEngineVersion LX_FB_initEng LX_FB_initLog LX_FB_sendFbData
  LX_FB_setCtxOpt LX_FB_setHandleProp LX_FB_startService LX_FB_stopService LX_FB_uninitEng)
execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(defined)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ.\nexpected: ${expected}\nfound: ${defined}")
endif()
