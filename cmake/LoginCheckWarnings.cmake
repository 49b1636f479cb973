# Every target of the project compiles warning-free with these.
add_compile_options(-Wall -Wextra -Wpedantic -Wconversion -Wshadow)
option(LOGIN_CHECK_WERROR "Treat warnings as errors" OFF)
if(LOGIN_CHECK_WERROR)
  add_compile_options(-Werror)
endif()
