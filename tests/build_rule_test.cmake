# End-to-end checks of the build rule on a fresh configure of this project:
#   MODE=reproducible  one set built in two folders gives identical
#                      executables and archives, and installing writes a
#                      matching manifest; the second folder, given
#                      TOOLS_DIR, runs the tools built there and makes none
#   MODE=prebuilt      tools already built are taken only when they are
#                      this source's
#   MODE=refused       a delivery where two sets share a password stops the
#                      build with a message naming both files (reuses the
#                      first build folder of MODE=reproducible, whose tools
#                      are built already)
#   MODE=missing       a sets folder that does not exist stops configure
#   MODE=generators    the delivery configures, builds and installs with
#                      Ninja, Ninja Multi-Config and Unix Makefiles, with
#                      the same bytes
#   MODE=names         a set whose name CMake reserves, or that a target of
#                      the project already has, stops configure naming the set
# Nested builds use the generator and compiler of the build that runs them.
# Run with -DSOURCE_DIR=... -DWORK_DIR=... -DFIXTURES=... -DMODE=...
#          -DGENERATOR=... -DCXX_COMPILER=... [-DTOOLS_DIR=...]
# TOOLS_DIR: the folder of this source's login_check_gen and
# login_check_pack, built by the build that runs the test.
# or, for a cross build, -DTOOLCHAIN_FILE=... in place of -DCXX_COMPILER
# (MODE=reproducible only; the executable then ends in .exe and the manifest
# lists the DLL installed beside it).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/sets")

if(TOOLCHAIN_FILE)
  set(configure_args -G "${GENERATOR}" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
  set(suffix ".exe")
  # A Windows delivery writes about itself apart from a Linux one.
  set(share "share/login_check/windows")
else()
  set(configure_args -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
  set(suffix "")
  set(share "share/login_check")
endif()

function(configure_and_build binary_dir target result_var output_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${binary_dir}" ${configure_args} ${ARGN}
            -DCMAKE_BUILD_TYPE=Release "-DLOGIN_CHECK_BUILDS_DIR=${WORK_DIR}/sets"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE configure_errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure failed: ${configure_errors}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${binary_dir}" --config Release --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

# Configuring with the sets in `sets_dir` must fail with `expected` in the
# error output.
function(expect_configure_refused sets_dir expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" ${configure_args}
            "-DLOGIN_CHECK_BUILDS_DIR=${sets_dir}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
  # CMake wraps long error messages.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  string(FIND "${output}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "configure did not stop with '${expected}' (exit ${result}):\n${output}")
  endif()
endfunction()

if(MODE STREQUAL "reproducible")
  file(COPY_FILE "${FIXTURES}/builds/t_highbytes.params" "${WORK_DIR}/sets/student_a.params")
  # A course with Linux and Windows students installs both deliveries into
  # one prefix: what the other platform's install wrote there is kept.
  if(TOOLCHAIN_FILE)
    set(other_share "share/login_check")
  else()
    set(other_share "share/login_check/windows")
  endif()
  set(others "${other_share}/manifest.tsv" "${other_share}/archives/student_a.zip"
             "${other_share}/symbols/student_a.symbols")
  foreach(other IN LISTS others)
    file(WRITE "${WORK_DIR}/first/prefix/${other}" "the other platform's ${other}\n")
  endforeach()
  # Installing finds the executable wherever the generator put it. The
  # first folder builds everything afresh, as a new user's does; the
  # second, given the tools the running build made, runs those, and the
  # bytes must not tell.
  foreach(dir IN ITEMS "first" "second/deeper/path")
    set(prebuilt "")
    if(TOOLS_DIR AND dir STREQUAL "second/deeper/path")
      set(prebuilt "-DLOGIN_CHECK_PREBUILT_TOOLS=${TOOLS_DIR}")
    endif()
    configure_and_build("${WORK_DIR}/${dir}" student_a result output ${prebuilt})
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "build in ${dir} failed:\n${output}")
    endif()
    # A native build's own tools are made in tools/, a cross build's in host/.
    if(prebuilt AND (EXISTS "${WORK_DIR}/${dir}/tools" OR EXISTS "${WORK_DIR}/${dir}/host"))
      message(FATAL_ERROR "the build in ${dir}, given ${TOOLS_DIR}, made tools of its own")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${WORK_DIR}/${dir}" --config Release
                            --prefix "${WORK_DIR}/${dir}/prefix"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "install from ${dir} failed:\n${output}")
    endif()
  endforeach()
  foreach(other IN LISTS others)
    file(READ "${WORK_DIR}/first/prefix/${other}" kept)
    if(NOT kept STREQUAL "the other platform's ${other}\n")
      message(FATAL_ERROR "installing replaced the other platform's ${other}")
    endif()
  endforeach()
  if(NOT EXISTS "${WORK_DIR}/first/prefix/${share}/symbols/student_a.symbols")
    message(FATAL_ERROR "no ${share}/symbols/student_a.symbols was installed")
  endif()
  file(SHA256 "${WORK_DIR}/first/prefix/bin/student_a${suffix}" first)
  file(SHA256 "${WORK_DIR}/second/deeper/path/prefix/bin/student_a${suffix}" second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "the same set built in two folders differs: ${first} and ${second}")
  endif()

  file(READ "${WORK_DIR}/first/prefix/${share}/manifest.tsv" manifest)
  set(expected "# name\tstudent_id\tdigest_offset\ttrailing_length\tsha256\nstudent_a\t20240002\t0\t0\t${first}\n")
  if(TOOLCHAIN_FILE)
    file(SHA256 "${WORK_DIR}/first/prefix/bin/libcrypto-3-x64.dll" dll)
    string(REGEX MATCH "# library\tlibcrypto-3-x64.dll\tOpenSSL [^\t\n]+\t${dll}\n" library "${manifest}")
    if(NOT library)
      message(FATAL_ERROR "the manifest does not list the DLL with its SHA-256 ${dll}:\n${manifest}")
    endif()
    string(APPEND expected "${library}")
  endif()
  # The student's archive: the same bytes from both folders, listed too.
  file(SHA256 "${WORK_DIR}/first/prefix/${share}/archives/student_a.zip" archive)
  file(SHA256 "${WORK_DIR}/second/deeper/path/prefix/${share}/archives/student_a.zip"
       second_archive)
  if(NOT archive STREQUAL second_archive)
    message(FATAL_ERROR "the same set gave two different archives: ${archive} and ${second_archive}")
  endif()
  string(APPEND expected "# archive\tstudent_a.zip\t${archive}\n")
  if(NOT manifest STREQUAL expected)
    message(FATAL_ERROR "install gave this manifest:\n${manifest}\nexpected:\n${expected}")
  endif()
  # The first folder is left for MODE=refused, which builds in it again.
  file(REMOVE_RECURSE "${WORK_DIR}/second")
  return()
elseif(MODE STREQUAL "refused")
  file(COPY_FILE "${FIXTURES}/builds/t_plain.params" "${WORK_DIR}/sets/a.params")
  file(COPY_FILE "${FIXTURES}/builds/t_plain_twin.params" "${WORK_DIR}/sets/b.params")
  configure_and_build("${SHARED_BUILD}" a result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "a delivery with a shared password was built")
  endif()
  set(expected "${WORK_DIR}/sets/b.params: digest is also used by ${WORK_DIR}/sets/a.params")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected '${expected}' in:\n${output}")
  endif()
  file(GLOB_RECURSE linked "${SHARED_BUILD}/delivery/a")
  if(linked)
    message(FATAL_ERROR "an executable was linked anyway: ${linked}")
  endif()
  file(REMOVE_RECURSE "${SHARED_BUILD}")
elseif(MODE STREQUAL "prebuilt")
  # A folder builds its own tools (a tools/ folder of its own) unless it is
  # given a folder whose tools name this very source as theirs.
  file(COPY_FILE "${FIXTURES}/builds/t_plain.params" "${WORK_DIR}/sets/a.params")
  foreach(kind IN ITEMS another_source unfinished)
    file(MAKE_DIRECTORY "${WORK_DIR}/${kind}")
    file(COPY "${TOOLS_DIR}/login_check_gen" "${TOOLS_DIR}/login_check_pack" DESTINATION "${WORK_DIR}/${kind}")
  endforeach()
  file(WRITE "${WORK_DIR}/another_source/login_check.source-id" "0123456789abcdef\n")
  # name | folder given | whether its tools are taken
  set(cases "this_source|${TOOLS_DIR}|yes" "another_source|${WORK_DIR}/another_source|no"
            "unfinished|${WORK_DIR}/unfinished|no" "none|${WORK_DIR}/no-such-folder|no")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 given)
    list(GET case 2 taken)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${name}-build" ${configure_args}
              "-DLOGIN_CHECK_BUILDS_DIR=${WORK_DIR}/sets" "-DLOGIN_CHECK_PREBUILT_TOOLS=${given}"
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${name}: configure failed:\n${errors}")
    endif()
    if(taken AND EXISTS "${WORK_DIR}/${name}-build/tools")
      message(FATAL_ERROR "${name}: the tools in ${given} were not taken")
    elseif(NOT taken AND NOT EXISTS "${WORK_DIR}/${name}-build/tools")
      message(FATAL_ERROR "${name}: the tools in ${given} were taken")
    endif()
  endforeach()
elseif(MODE STREQUAL "missing")
  expect_configure_refused("${WORK_DIR}/no-such-sets"
                           "LOGIN_CHECK_BUILDS_DIR: '${WORK_DIR}/no-such-sets' is not a folder")
elseif(MODE STREQUAL "names")
  foreach(name IN ITEMS all login_check_params tools_test CON Test)
    file(REMOVE_RECURSE "${WORK_DIR}/sets" "${WORK_DIR}/build")
    file(MAKE_DIRECTORY "${WORK_DIR}/sets")
    file(COPY_FILE "${FIXTURES}/builds/t_plain.params" "${WORK_DIR}/sets/${name}.params")
    expect_configure_refused("${WORK_DIR}/sets"
                             "${WORK_DIR}/sets/${name}.params: the name '${name}' is")
  endforeach()
  # One file on Windows and on a case-insensitive disk.
  file(REMOVE_RECURSE "${WORK_DIR}/sets" "${WORK_DIR}/build")
  file(MAKE_DIRECTORY "${WORK_DIR}/sets")
  file(COPY_FILE "${FIXTURES}/builds/t_plain.params" "${WORK_DIR}/sets/Ada.params")
  file(COPY_FILE "${FIXTURES}/builds/t_bytes.params" "${WORK_DIR}/sets/ada.params")
  expect_configure_refused("${WORK_DIR}/sets" "${WORK_DIR}/sets/ada.params: the name 'ada' differs from 'Ada' only in case")
elseif(MODE STREQUAL "generators")
  # The delivery configures, builds and installs with each generator staff
  # use, one configuration or several, and gives the same bytes with each:
  # the executable and the student's archive. Given TOOLS_DIR, the tools
  # are taken from there, so that each folder builds only the delivery.
  file(COPY_FILE "${FIXTURES}/builds/t_plain.params" "${WORK_DIR}/sets/a.params")
  set(prebuilt "")
  if(TOOLS_DIR)
    set(prebuilt "-DLOGIN_CHECK_PREBUILT_TOOLS=${TOOLS_DIR}")
  endif()
  set(first "")
  foreach(generator IN ITEMS "Ninja" "Ninja Multi-Config" "Unix Makefiles")
    string(MAKE_C_IDENTIFIER "${generator}" folder)
    set(dir "${WORK_DIR}/${folder}")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${dir}" -G "${generator}"
              "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DLOGIN_CHECK_BUILDS_DIR=${WORK_DIR}/sets" ${prebuilt}
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "configuring with ${generator} failed:\n${errors}")
    endif()
    foreach(step IN ITEMS "--build;${dir};--target;login_check_delivery_builds" "--install;${dir};--prefix;${dir}/prefix")
      execute_process(COMMAND "${CMAKE_COMMAND}" ${step} --config Release RESULT_VARIABLE result
                      OUTPUT_VARIABLE output ERROR_VARIABLE output)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake ${step} with ${generator} failed:\n${output}")
      endif()
    endforeach()
    file(SHA256 "${dir}/prefix/bin/a" executable)
    file(SHA256 "${dir}/prefix/share/login_check/archives/a.zip" archive)
    if(NOT first)
      set(first "${generator}")
      set(first_bytes "${executable} ${archive}")
    elseif(NOT "${executable} ${archive}" STREQUAL first_bytes)
      message(FATAL_ERROR "${generator} gave other bytes than ${first} (executable and archive): "
                          "${executable} ${archive} against ${first_bytes}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
