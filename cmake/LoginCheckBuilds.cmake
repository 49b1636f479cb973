# Turning parameter sets into executables. The login flow is compiled once
# (targets login_flow and login_check_program). Each build compiles only
# src/build_constants.cpp against a header generated from its set: the block,
# the greeting and the comparison, which must see the offset as a constant.

# Names a set cannot have, whatever the preset. The roster reader of
# login_check_params is built with the same list (LOGIN_CHECK_RESERVED_NAMES),
# and both compare without regard to case, as a Windows disk does.
#  - names CMake keeps for itself;
set(LOGIN_CHECK_CMAKE_RESERVED_NAMES
    all ALL_BUILD help install INSTALL preinstall clean edit_cache rebuild_cache ZERO_CHECK test
    RUN_TESTS package PACKAGE package_source list_install_components)
#  - Windows device names, which cannot be files there;
set(LOGIN_CHECK_WINDOWS_DEVICE_NAMES con prn aux nul)
foreach(n RANGE 0 9)
  list(APPEND LOGIN_CHECK_WINDOWS_DEVICE_NAMES com${n} lpt${n})
endforeach()
#  - this project's own targets, in every preset (tests, fuzzers and
#    benchmarks too), found in its CMake files: every target added by a
#    name written out, and the delivery's check target, so that a target
#    added anywhere needs no second list. Targets named from a variable are
#    the sets' own builds, or fixture.NAME, which no set can be.
set(LOGIN_CHECK_OWN_TARGETS "")
file(GLOB_RECURSE login_check_cmake_files "${PROJECT_SOURCE_DIR}/cmake/*.cmake")
foreach(folder IN ITEMS "" src tools builds tests bench)
  file(GLOB_RECURSE found "${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt")
  if(folder STREQUAL "")
    set(found "${PROJECT_SOURCE_DIR}/CMakeLists.txt")
  endif()
  list(APPEND login_check_cmake_files ${found})
endforeach()
foreach(cmake_file IN LISTS login_check_cmake_files)
  file(READ "${cmake_file}" text)
  # Comments name targets only as examples.
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL
         "(add_executable|add_library|add_custom_target|ExternalProject_Add|login_check_add_build)\\([ \t\n]*[A-Za-z0-9_]+[ \t\n)]"
         adds "${text}")
  string(REGEX MATCHALL "login_check_add_delivery\\([^ \t\n]+[ \t\n]+[A-Za-z0-9_]+[ \t\n)]" deliveries
         "${text}")
  foreach(add IN LISTS adds deliveries)
    string(REGEX REPLACE "^.*[( \t\n]([A-Za-z0-9_]+)[ \t\n)]$" "\\1" name "${add}")
    list(APPEND LOGIN_CHECK_OWN_TARGETS "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES LOGIN_CHECK_OWN_TARGETS)
set(LOGIN_CHECK_RESERVED_NAMES ${LOGIN_CHECK_CMAKE_RESERVED_NAMES}
                               ${LOGIN_CHECK_WINDOWS_DEVICE_NAMES} ${LOGIN_CHECK_OWN_TARGETS})
string(TOLOWER "${LOGIN_CHECK_RESERVED_NAMES}" login_check_reserved_lower)

# What a set's name may be: letters, digits, '_' and '-', not first, since
# a name becomes a file name, a target and a cell of the staff's tables.
set(LOGIN_CHECK_SET_NAME_REGEX "^[A-Za-z0-9_][A-Za-z0-9_-]*$")

# login_check_check_set_name(SET NAME)
# Stops configure, naming SET, when NAME cannot be a build's name.
function(login_check_check_set_name set_file name)
  if(NOT name MATCHES "${LOGIN_CHECK_SET_NAME_REGEX}")
    message(FATAL_ERROR "${set_file}: the name '${name}' may hold only letters, digits, '_' and "
                        "'-', and may not start with '-'")
  endif()
  string(TOLOWER "${name}" lower)
  if(lower IN_LIST login_check_reserved_lower)
    message(FATAL_ERROR "${set_file}: the name '${name}' is reserved (by CMake, by Windows for a "
                        "device or by a target of this project), in any case; rename the set")
  endif()
endfunction()

# login_check_add_constants(TARGET SET [SOURCE FILE])
# Gives TARGET the constants of SET: its credential block, greeting and
# digest_matches(), compiled from src/build_constants.cpp or, for a test
# build changed as a student would change it, from FILE.
function(login_check_add_constants target set_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SOURCE" "")
  set(source "${PROJECT_SOURCE_DIR}/src/build_constants.cpp")
  if(arg_SOURCE)
    set(source "${arg_SOURCE}")
  endif()
  # The folder is named after the target, and that name comes from the set's
  # file name, often a student's: the prefix map keeps the path out of the
  # debug information, so nothing of the name reaches the executable.
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/login_check_values/${target}")
  # Only Ninja makes the folders of a custom command's outputs.
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(
    OUTPUT "${dir}/set_values.h"
    COMMAND login_check_gen --values "${set_file}" --out "${dir}/set_values.h"
    DEPENDS login_check_gen "${set_file}"
    COMMENT "Reading parameter set ${set_file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${dir}/set_values.h")
  target_include_directories(${target} PRIVATE "${dir}" "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE "-ffile-prefix-map=${dir}=login_check_values")
  # Link-time optimisation could see which block the comparison is given and
  # fold its bytes into the code.
  set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
endfunction()

option(LOGIN_CHECK_KEEP_SYMBOLS
       "Keep the symbol table and debug sections in the builds (an easier exercise)" OFF)

# login_check_add_build(NAME SET [OUTPUT_DIRECTORY DIR] [OUTPUT_NAME FILE]
#                       [CONSTANTS_SOURCE FILE] [STRIPPED_LATER])
# STRIPPED_LATER: the caller strips the build (and writes its map) with
# others at once, as login_check_add_delivery does.
function(login_check_add_build name set_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "STRIPPED_LATER" "OUTPUT_DIRECTORY;OUTPUT_NAME;CONSTANTS_SOURCE" "")
  # Otherwise CMake stops with an error about targets that never names the set.
  if(TARGET ${name})
    message(FATAL_ERROR "${set_file}: the name '${name}' is taken by a target of this project "
                        "(a tool or library); rename the set")
  endif()
  add_executable(${name})
  login_check_add_constants(${name} "${set_file}" SOURCE "${arg_CONSTANTS_SOURCE}")
  target_link_libraries(${name} PRIVATE login_check_program)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}")
    set(out_dir "${arg_OUTPUT_DIRECTORY}")
  endif()
  set(out_name "${name}")
  if(arg_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${arg_OUTPUT_NAME}")
    set(out_name "${arg_OUTPUT_NAME}")
  endif()
  # Stripped as a released program is, once its functions are written down
  # for the staff: for a build in FOLDER, symbols/FOLDER/NAME.symbols beside
  # that folder, never in it, so that nothing handed out holds them. The
  # verifier and the tests find the block by its content, so they do not
  # need the symbols.
  if(NOT LOGIN_CHECK_KEEP_SYMBOLS)
    cmake_path(GET out_dir PARENT_PATH parent)
    cmake_path(GET out_dir FILENAME folder)
    set(symbols "${parent}/symbols/${folder}/${out_name}.symbols")
    set_property(TARGET ${name} PROPERTY LOGIN_CHECK_SYMBOLS "${symbols}")
    if(arg_STRIPPED_LATER)
      return()
    endif()
    add_custom_command(
      TARGET ${name} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DSTRIP=${CMAKE_STRIP}" "-DFILE=$<TARGET_FILE:${name}>"
              "-DSYMBOLS=${symbols}" -P "${PROJECT_SOURCE_DIR}/cmake/StripBuild.cmake"
      BYPRODUCTS "${symbols}"
      VERBATIM)
    # Linked again when the script changes, since it makes the file.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/StripBuild.cmake")
  endif()
endfunction()
# login_check_add_delivery(DIR TARGET OUTPUT_DIRECTORY DIR)
# One executable per DIR/*.params, named after the file, plus TARGET, which
# refuses the delivery when two sets share an identifier or a digest. The
# executables install to bin/, with share/login_check/manifest.tsv beside.
function(login_check_add_delivery dir target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT_DIRECTORY" "")
  file(GLOB sets CONFIGURE_DEPENDS "${dir}/*.params")
  list(SORT sets)
  if(NOT sets)
    message(WARNING "${dir}: no *.params files, so the delivery is empty")
  endif()
  # The check also writes one row per set, for the installed manifest.
  set(rows "${CMAKE_CURRENT_BINARY_DIR}/${target}.rows")
  add_custom_command(
    OUTPUT "${rows}"
    COMMAND login_check_gen --delivery "${rows}" ${sets}
    # The archiver too, which installing runs.
    DEPENDS login_check_gen login_check_pack ${sets}
    COMMENT "Checking that no two sets share an identifier or a digest"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${rows}")
  set(names "")
  set(lower_names "")
  foreach(set_file IN LISTS sets)
    cmake_path(GET set_file STEM LAST_ONLY name)
    login_check_check_set_name("${set_file}" "${name}")
    # ada and Ada would be one file on Windows and on a case-insensitive disk.
    string(TOLOWER "${name}" lower)
    list(FIND lower_names "${lower}" other)
    if(NOT other EQUAL -1)
      list(GET names ${other} other_name)
      message(FATAL_ERROR "${set_file}: the name '${name}' differs from '${other_name}' only in "
                          "case; the two would be one file on Windows; rename one")
    endif()
    list(APPEND lower_names "${lower}")
    login_check_add_build(${name} "${set_file}" OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}"
                          STRIPPED_LATER)
    add_dependencies(${name} ${target})
    list(APPEND names ${name})
  endforeach()
  set_property(TARGET ${target} PROPERTY LOGIN_CHECK_BUILDS "${names}")
  # The delivery's builds are stripped, and their maps written, in one step
  # once all are linked: a process or three of its own per build would cost
  # more than the build's compile and link. The step belongs to the whole
  # build (ALL), which installing, packing and verifying come after. Its
  # target's name has a '.', which no set's can.
  if(names AND NOT LOGIN_CHECK_KEEP_SYMBOLS)
    set(pairs "")
    foreach(name IN LISTS names)
      get_property(symbols TARGET ${name} PROPERTY LOGIN_CHECK_SYMBOLS)
      string(APPEND pairs "$<TARGET_FILE:${name}>\t${symbols}\n")
    endforeach()
    # One list and one stamp per configuration: a multi-configuration
    # generator links each configuration's builds to a folder of its own.
    set(config "$<$<BOOL:$<CONFIG>>:-$<CONFIG>>")
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}${config}.strip-list")
    file(GENERATE OUTPUT "${list_file}" CONTENT "${pairs}")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}${config}.stripped")
    # The maps are not declared as the step's byproducts: ninja removes
    # what an interrupted step made, and a build stripped before the
    # interrupt would then be left without its map, which nothing can
    # make again from it. Each map is in place before its build is
    # stripped, so an interrupted step leaves each build unstripped, or
    # stripped with its map.
    add_custom_command(
      OUTPUT "${stamp}"
      COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DSTRIP=${CMAKE_STRIP}" "-DLIST=${list_file}"
              "-DSTAMP=${stamp}" -P "${PROJECT_SOURCE_DIR}/cmake/StripBuild.cmake"
      DEPENDS ${names} "${list_file}" "${PROJECT_SOURCE_DIR}/cmake/StripBuild.cmake"
      COMMENT "Writing the builds' maps and stripping them"
      VERBATIM)
    add_custom_target(${target}.strip ALL DEPENDS "${stamp}")
    # A build of one target alone (--target NAME) leaves its build for the
    # step above: installing takes the step first, so that what is
    # installed, and packed from there, is always stripped and mapped.
    install(CODE "execute_process(COMMAND [[${CMAKE_COMMAND}]] [[-DNM=${CMAKE_NM}]] [[-DSTRIP=${CMAKE_STRIP}]]
                [[-DLIST=${list_file}]] -P [[${PROJECT_SOURCE_DIR}/cmake/StripBuild.cmake]]
                RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR \"the builds could not be stripped; nothing of them was installed\")
endif()")
  endif()
  if(names)
    install(TARGETS ${names} RUNTIME DESTINATION bin)
    # A course may have Linux and Windows students, and install both
    # deliveries into one prefix: the executables differ by name in bin/,
    # and what is written about them goes to a folder of each platform's
    # own (share/login_check/ for Linux, share/login_check/windows/ for
    # Windows), so that neither replaces the other's.
    set(share share/login_check)
    if(CMAKE_EXECUTABLE_SUFFIX STREQUAL ".exe")
      set(share share/login_check/windows)
    endif()
    # The maps of the builds' functions, for the grader: beside the
    # delivery, never in bin/, which is what is handed out.
    foreach(name IN LISTS names)
      get_property(symbols TARGET ${name} PROPERTY LOGIN_CHECK_SYMBOLS)
      if(symbols)
        install(FILES "${symbols}" DESTINATION ${share}/symbols)
      endif()
    endforeach()
    set(library "")
    if(LOGIN_CHECK_CRYPTO_DLL)
      # A Windows delivery is handed out with the DLL it loads.
      install(FILES "${LOGIN_CHECK_CRYPTO_DLL}" DESTINATION bin)
      cmake_path(GET LOGIN_CHECK_CRYPTO_DLL FILENAME library)
    endif()
    install(CODE "set(LOGIN_CHECK_MANIFEST_ROWS [[${rows}]])
set(LOGIN_CHECK_KEEP_SYMBOLS [[${LOGIN_CHECK_KEEP_SYMBOLS}]])
set(LOGIN_CHECK_EXECUTABLE_SUFFIX [[${CMAKE_EXECUTABLE_SUFFIX}]])
set(LOGIN_CHECK_LIBRARY [[${library}]])
set(LOGIN_CHECK_LIBRARY_VERSION [[${LOGIN_CHECK_CRYPTO_VERSION}]])
set(LOGIN_CHECK_PACK [[$<TARGET_FILE:login_check_pack>]])
set(LOGIN_CHECK_PACK_STAGING [[${CMAKE_CURRENT_BINARY_DIR}/${target}.pack]])
set(LOGIN_CHECK_SHARE [[${share}]])
include([[${PROJECT_SOURCE_DIR}/cmake/WriteManifest.cmake]])")
  endif()
endfunction()
