# Runs at install time, after the executables are in bin/: writes
# share/login_check/manifest.tsv, so staff can later tell which build a
# student ran from the hash of the file they hold.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(STRINGS "${LOGIN_CHECK_MANIFEST_ROWS}" rows)
set(manifest "# name\tstudent_id\tdigest_offset\ttrailing_length\tsha256\n")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^[^\t]+" name "${row}")
  file(SHA256 "${prefix}/bin/${name}${LOGIN_CHECK_EXECUTABLE_SUFFIX}" hash)
  string(APPEND manifest "${row}\t${hash}\n")
endforeach()
if(LOGIN_CHECK_LIBRARY)
  # The library every executable loads, so that it too can be told apart.
  file(SHA256 "${prefix}/bin/${LOGIN_CHECK_LIBRARY}" hash)
  string(APPEND manifest "# library\t${LOGIN_CHECK_LIBRARY}\t${LOGIN_CHECK_LIBRARY_VERSION}\t${hash}\n")
endif()
set(path "${prefix}/share/login_check/manifest.tsv")
message(STATUS "Installing: ${path}")
file(WRITE "${path}.tmp" "${manifest}")
file(RENAME "${path}.tmp" "${path}")
