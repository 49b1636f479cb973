# Turning parameter sets into executables. The login flow is compiled once
# (targets login_flow and login_check_program); each build compiles only a
# small generated source with its constants and links it against those.

# login_check_build_source(SET SOURCE)
# Generates SOURCE, the translation unit with SET's constants.
function(login_check_build_source set_file source)
  add_custom_command(
    OUTPUT "${source}"
    COMMAND login_check_gen --source "${set_file}" "${source}"
    DEPENDS login_check_gen "${set_file}"
    COMMENT "Reading parameter set ${set_file}"
    VERBATIM)
endfunction()

# login_check_add_build(NAME SET [OUTPUT_DIRECTORY DIR])
function(login_check_add_build name set_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "OUTPUT_DIRECTORY" "")
  if(NOT name MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "${set_file}: the name '${name}' may hold only letters, digits, '_' and '-'")
  endif()
  # Otherwise CMake stops with an error about targets that never names the set.
  set(reserved all ALL_BUILD help install INSTALL preinstall clean edit_cache rebuild_cache
               ZERO_CHECK test RUN_TESTS package PACKAGE package_source list_install_components)
  if(name IN_LIST reserved)
    message(FATAL_ERROR "${set_file}: the name '${name}' is reserved by CMake; rename the set")
  endif()
  if(TARGET ${name})
    message(FATAL_ERROR "${set_file}: the name '${name}' is taken by a target of this project "
                        "(a tool or library); rename the set")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp")
  login_check_build_source("${set_file}" "${source}")
  add_executable(${name} "${source}")
  target_link_libraries(${name} PRIVATE login_check_program)
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}")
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
    DEPENDS login_check_gen ${sets}
    COMMENT "Checking that no two sets share an identifier or a digest"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${rows}")
  set(names "")
  foreach(set_file IN LISTS sets)
    cmake_path(GET set_file STEM LAST_ONLY name)
    login_check_add_build(${name} "${set_file}" OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}")
    add_dependencies(${name} ${target})
    list(APPEND names ${name})
  endforeach()
  set_property(TARGET ${target} PROPERTY LOGIN_CHECK_BUILDS "${names}")
  if(names)
    install(TARGETS ${names} RUNTIME DESTINATION bin)
    install(CODE "set(LOGIN_CHECK_MANIFEST_ROWS [[${rows}]])
include([[${PROJECT_SOURCE_DIR}/cmake/WriteManifest.cmake]])")
  endif()
endfunction()
