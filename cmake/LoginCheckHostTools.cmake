# In a cross build, the build-time generator (and, for the tests, the test
# driver) must run on the build machine, not the target. They come from a
# native build of this same project, made as an external project inside the
# cross build, and are used through imported targets.
include(ExternalProject)

set(host_dir "${PROJECT_BINARY_DIR}/host")
set(LOGIN_CHECK_HOST_TOOLS_DIR "${host_dir}/tools")
set(LOGIN_CHECK_HOST_GEN "${LOGIN_CHECK_HOST_TOOLS_DIR}/login_check_gen")
set(LOGIN_CHECK_HOST_TEST_DRIVER "${host_dir}/tests/windows/windows_test")
set(LOGIN_CHECK_HOST_PACK "${LOGIN_CHECK_HOST_TOOLS_DIR}/login_check_pack")
set(byproducts "${LOGIN_CHECK_HOST_GEN}" "${LOGIN_CHECK_HOST_PACK}")
# A delivery needs only the generator and the packer from the native half;
# the staff's other tools take most of its compile time and are built there
# only for the Windows tests, whose driver runs them.
set(host_targets --target login_check_gen login_check_pack)
if(LOGIN_CHECK_DEVELOPER_MODE)
  list(APPEND byproducts "${LOGIN_CHECK_HOST_TEST_DRIVER}")
  set(host_targets "")
endif()

ExternalProject_Add(
  login_check_host
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${host_dir}"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DLOGIN_CHECK_HOST_ONLY=ON
             -DLOGIN_CHECK_HOST_TESTS=${LOGIN_CHECK_DEVELOPER_MODE}
             -DLOGIN_CHECK_WERROR=${LOGIN_CHECK_WERROR}
  BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> ${host_targets}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${byproducts}
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

add_executable(login_check_gen IMPORTED GLOBAL)
set_target_properties(login_check_gen PROPERTIES IMPORTED_LOCATION "${LOGIN_CHECK_HOST_GEN}")
add_executable(login_check_pack IMPORTED GLOBAL)
set_target_properties(login_check_pack PROPERTIES IMPORTED_LOCATION "${LOGIN_CHECK_HOST_PACK}")
