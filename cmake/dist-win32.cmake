# Packs the Windows zip (run by the `dist` target with cmake -P):
#   NAME/           ridoru32.dll zoru3432.dll zadave32.dll ixohost.exe README.md
#   NAME/include/   ridoru32.h
#   NAME/licenses/  the notices of the libraries linked in
# A stale folder from an earlier run is removed first, so the zip holds only
# what this run put there.
foreach(var IXO_DIST_NAME IXO_DIST_ROOT IXO_DIST_FILES IXO_DIST_HEADER IXO_DIST_ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dist-win32.cmake: ${var} not given")
  endif()
endforeach()
if(NOT IXO_DIST_NOTICES)
  message(FATAL_ERROR "dist-win32.cmake: no licence notices given")
endif()

string(REPLACE "|" ";" IXO_DIST_FILES "${IXO_DIST_FILES}")
string(REPLACE "|" ";" IXO_DIST_NOTICES "${IXO_DIST_NOTICES}")

set(stage ${IXO_DIST_ROOT}/${IXO_DIST_NAME})
file(REMOVE_RECURSE ${IXO_DIST_ROOT})
file(MAKE_DIRECTORY ${stage}/include ${stage}/licenses)
file(COPY ${IXO_DIST_FILES} DESTINATION ${stage})
file(COPY ${IXO_DIST_HEADER} DESTINATION ${stage}/include)
foreach(notice ${IXO_DIST_NOTICES})
  string(FIND "${notice}" "=" split)
  string(SUBSTRING "${notice}" 0 ${split} name)
  math(EXPR from "${split} + 1")
  string(SUBSTRING "${notice}" ${from} -1 path)
  configure_file(${path} ${stage}/licenses/${name} COPYONLY)
endforeach()

file(REMOVE ${IXO_DIST_ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${IXO_DIST_ZIP} --format=zip ${IXO_DIST_NAME}
                WORKING_DIRECTORY ${IXO_DIST_ROOT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${IXO_DIST_ZIP}")
endif()
message(STATUS "wrote ${IXO_DIST_ZIP}")
