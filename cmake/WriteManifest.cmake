# Runs at install time, after the executables are in bin/: writes
# LOGIN_CHECK_SHARE/manifest.tsv (share/login_check/, or its windows/ for a
# Windows delivery, so that a course's two deliveries can share a prefix), so staff can later tell which build a
# student ran from the hash of the file they hold, and one archive per
# student for handing out, made from the installed files: the executable,
# and for a Windows delivery the DLL beside it.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${LOGIN_CHECK_PACK_STAGING}")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}")
file(STRINGS "${LOGIN_CHECK_MANIFEST_ROWS}" rows)
set(manifest "# name\tstudent_id\tdigest_offset\ttrailing_length\tsha256\n")
set(names "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^[^\t]+" name "${row}")
  list(APPEND names "${name}")
  set(executable "${prefix}/bin/${name}${LOGIN_CHECK_EXECUTABLE_SUFFIX}")
  file(SHA256 "${executable}" hash)
  string(APPEND manifest "${row}\t${hash}\n")
  file(COPY "${executable}" DESTINATION "${staging}")
endforeach()
if(LOGIN_CHECK_LIBRARY)
  # The library every executable loads, so that it too can be told apart.
  file(SHA256 "${prefix}/bin/${LOGIN_CHECK_LIBRARY}" hash)
  string(APPEND manifest "# library\t${LOGIN_CHECK_LIBRARY}\t${LOGIN_CHECK_LIBRARY_VERSION}\t${hash}\n")
  file(COPY "${prefix}/bin/${LOGIN_CHECK_LIBRARY}" DESTINATION "${staging}")
endif()

set(archives "${prefix}/${LOGIN_CHECK_SHARE}/archives")
file(REMOVE_RECURSE "${archives}")
message(STATUS "Installing: ${archives}")
# Builds made with their symbols on purpose (an easier exercise) are packed
# as they are; otherwise the packer refuses any that still has them.
set(with_symbols "")
if(LOGIN_CHECK_KEEP_SYMBOLS)
  set(with_symbols --with-symbols)
endif()
execute_process(COMMAND "${LOGIN_CHECK_PACK}" --delivery "${staging}" --out "${archives}" ${with_symbols}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${staging}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "making the archives failed: ${errors}")
endif()
foreach(name IN LISTS names)
  file(SHA256 "${archives}/${name}.zip" hash)
  string(APPEND manifest "# archive\t${name}.zip\t${hash}\n")
endforeach()

set(path "${prefix}/${LOGIN_CHECK_SHARE}/manifest.tsv")
message(STATUS "Installing: ${path}")
file(WRITE "${path}.tmp" "${manifest}")
file(RENAME "${path}.tmp" "${path}")
