# Cross-compiling the login program for x86-64 Windows with Debian's
# mingw-w64. OpenSSL's libcrypto comes from tools/setup-windows, which builds
# it from Debian's source package into a cache outside the repository; set
# LOGIN_CHECK_OPENSSL_MINGW (environment or cache) to use another prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix-threads flavour links its whole runtime statically with -static.
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT LOGIN_CHECK_OPENSSL_MINGW AND DEFINED ENV{LOGIN_CHECK_OPENSSL_MINGW})
  set(LOGIN_CHECK_OPENSSL_MINGW "$ENV{LOGIN_CHECK_OPENSSL_MINGW}")
endif()
if(NOT LOGIN_CHECK_OPENSSL_MINGW)
  if(DEFINED ENV{LOGIN_CHECK_CACHE})
    set(cache "$ENV{LOGIN_CHECK_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(cache "$ENV{XDG_CACHE_HOME}/login_check")
  else()
    set(cache "$ENV{HOME}/.cache/login_check")
  endif()
  file(GLOB prefixes "${cache}/openssl-mingw64-*")
  list(SORT prefixes)
  list(POP_BACK prefixes LOGIN_CHECK_OPENSSL_MINGW)
  if(NOT LOGIN_CHECK_OPENSSL_MINGW)
    message(FATAL_ERROR "no OpenSSL for Windows in ${cache}: run tools/setup-windows once first "
                        "(or set LOGIN_CHECK_OPENSSL_MINGW to its prefix)")
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LOGIN_CHECK_OPENSSL_MINGW)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${LOGIN_CHECK_OPENSSL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime linked in, so that libcrypto's DLL is the only one an
# executable needs besides the system's; no link time in the PE header, so
# that the same set always gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

find_program(LOGIN_CHECK_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(LOGIN_CHECK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LOGIN_CHECK_WINE}")
endif()
