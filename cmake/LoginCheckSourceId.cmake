# One digest of the source the build-time tools (login_check_gen and
# login_check_pack) are built from, so that a delivery configured in another
# folder can take tools already built (LOGIN_CHECK_PREBUILT_TOOLS) only when
# they are this source's: a generator from another source could write a
# header that the login's constants no longer match, or other bytes.
#
# Every file of src/, tools/ and cmake/ and the top CMakeLists.txt counts,
# not only the ones the two tools compile: a change anywhere there is read
# as another source, which costs a build of the tools and is never wrong.
#
# include()d, it defines login_check_source_files(), login_check_source_id()
# and login_check_tools_of_this_source(). Run as a script,
#   cmake -DSOURCE_DIR=DIR -DOUT=FILE -P LoginCheckSourceId.cmake
# it writes DIR's digest to FILE.

# The files, relative to SOURCE_DIR, in order; CONFIGURE_DEPENDS given to a
# build so that a file added or removed configures it again.
function(login_check_source_files source_dir out_var)
  file(GLOB_RECURSE files ${ARGN} RELATIVE "${source_dir}" "${source_dir}/src/*" "${source_dir}/tools/*"
       "${source_dir}/cmake/*")
  list(APPEND files CMakeLists.txt)
  list(SORT files)
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()

function(login_check_source_id source_dir out_var)
  login_check_source_files("${source_dir}" files)
  set(listing "")
  foreach(file IN LISTS files)
    file(SHA256 "${source_dir}/${file}" digest)
    string(APPEND listing "${file}\t${digest}\n")
  endforeach()
  string(SHA256 id "${listing}")
  set(${out_var} "${id}" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to DIR when DIR holds a login_check_gen and a login_check_pack
# built from the source in SOURCE_DIR (the digest written beside them is
# this source's), else to "" with WHY_VAR saying what is missing.
function(login_check_tools_of_this_source source_dir dir out_var why_var)
  set(${out_var} "" PARENT_SCOPE)
  foreach(tool IN ITEMS login_check_gen login_check_pack)
    if(NOT EXISTS "${dir}/${tool}" OR IS_DIRECTORY "${dir}/${tool}")
      set(${why_var} "no ${tool} there" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(NOT EXISTS "${dir}/login_check.source-id")
    set(${why_var} "no login_check.source-id there (the build that made them did not finish)"
        PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${dir}/login_check.source-id" theirs LIMIT_COUNT 1)
  login_check_source_id("${source_dir}" ours)
  if(NOT theirs STREQUAL ours)
    set(${why_var} "they were built from another source, or from this one before it changed"
        PARENT_SCOPE)
    return()
  endif()
  set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SOURCE_DIR OR NOT OUT)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DOUT=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  login_check_source_id("${SOURCE_DIR}" id)
  # Written whole under another name and renamed: a reader never sees half.
  file(WRITE "${OUT}.tmp" "${id}\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
endif()
