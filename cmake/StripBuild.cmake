# Run after builds are linked (cmake -P): writes where each build's
# functions lie, for the staff's grader, which names the function a changed
# byte of a handed-back build falls in; then strips the builds as a released
# program is: no symbol table naming the block or the comparison, no debug
# sections.
#   -DNM=... -DSTRIP=... -DFILE=<a build> -DSYMBOLS=<the map to write>
#   -DNM=... -DSTRIP=... -DLIST=<file of "build<TAB>map" lines> -DSTAMP=<file>
# The second form does a whole delivery at once: one nm and one strip for
# every build linked since the last time, where a build's own would cost
# three processes each. A build already stripped has no symbols and is left
# as it is, with its map.
# A map has one function a line: address (hex), size (hex; empty where the
# format gives none), name.
if(DEFINED LIST)
  file(STRINGS "${LIST}" pairs)
else()
  set(pairs "${FILE}\t${SYMBOLS}")
endif()
set(files "")
foreach(pair IN LISTS pairs)
  string(REPLACE "\t" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 map)
  set(map_of_${file} "${map}")
  list(APPEND files "${file}")
endforeach()
if(NOT files)
  return()
endif()
execute_process(COMMAND "${NM}" --defined-only --print-size --demangle ${files}
                OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "cannot list the symbols of the builds: ${problem}")
endif()
list(LENGTH files count)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# nm names each file before its symbols when given more than one.
set(current "")
if(count EQUAL 1)
  set(current "${files}")
endif()
set(unstripped "")
set(map "")
macro(write_map)
  if(NOT current STREQUAL "" AND NOT map STREQUAL "")
    cmake_path(GET map_of_${current} PARENT_PATH folder)
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${map_of_${current}}.part" "${map}")
    file(RENAME "${map_of_${current}}.part" "${map_of_${current}}")
    list(APPEND unstripped "${current}")
  endif()
  set(map "")
endmacro()
foreach(line IN LISTS lines)
  set(named "")
  if(count GREATER 1 AND line MATCHES "^(.*):$")
    set(named "${CMAKE_MATCH_1}")
  endif()
  if(NOT named STREQUAL "" AND DEFINED "map_of_${named}")
    write_map()
    set(current "${named}")
  elseif(line MATCHES "^([0-9a-fA-F]+) (([0-9a-fA-F]+) )?[tT] ([^.].*)$")
    # Functions only: not the assembler's local labels (.l_start, ...).
    string(APPEND map "${CMAKE_MATCH_1}\t${CMAKE_MATCH_3}\t${CMAKE_MATCH_4}\n")
  endif()
endforeach()
write_map()
# A PE file's header holds the time it was written, which strip sets from
# SOURCE_DATE_EPOCH when given: the same fixed day as the handed-out
# archives, so that a build is the same bytes whenever it is made.
set(ENV{SOURCE_DATE_EPOCH} 315619200)
if(unstripped)
  execute_process(COMMAND "${STRIP}" --strip-all ${unstripped} ERROR_VARIABLE problem
                  RESULT_VARIABLE status)
  if(status)
    file(REMOVE ${unstripped})
    message(FATAL_ERROR "cannot strip the builds (removed, to be linked again): ${problem}")
  endif()
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
