# Run after a build is linked (cmake -P): writes where each of its functions
# lies, for the staff's grader, which names the function a changed byte of a
# handed-back build falls in; then strips the build as a released program is:
# no symbol table naming the block or the comparison, no debug sections.
#   -DNM=... -DSTRIP=... -DFILE=<the build> -DSYMBOLS=<the map to write>
# The map has one function a line: address (hex), size (hex; empty where the
# format gives none), name.
execute_process(COMMAND "${NM}" --defined-only --print-size --demangle "${FILE}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "${FILE}: cannot list its symbols: ${problem}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(map "")
foreach(line IN LISTS lines)
  # Functions only: not the assembler's local labels (.l_start, ...).
  if(line MATCHES "^([0-9a-fA-F]+) (([0-9a-fA-F]+) )?[tT] ([^.].*)$")
    string(APPEND map "${CMAKE_MATCH_1}\t${CMAKE_MATCH_3}\t${CMAKE_MATCH_4}\n")
  endif()
endforeach()
cmake_path(GET SYMBOLS PARENT_PATH folder)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${SYMBOLS}.part" "${map}")
file(RENAME "${SYMBOLS}.part" "${SYMBOLS}")
# A PE file's header holds the time it was written, which strip sets from
# SOURCE_DATE_EPOCH when given: the same fixed day as the handed-out
# archives, so that a build is the same bytes whenever it is made.
set(ENV{SOURCE_DATE_EPOCH} 315619200)
execute_process(COMMAND "${STRIP}" --strip-all "${FILE}" ERROR_VARIABLE problem RESULT_VARIABLE status)
if(status)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${FILE}: cannot strip it (removed): ${problem}")
endif()
