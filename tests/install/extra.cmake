# Installs the SDK into a temporary prefix and builds an application against it with pkg-config
# and with find_package.
if(KAVELO_SANITIZE)
  set(KAVELO_CONSUMER_FLAGS "-fsanitize=address,undefined")
elseif(KAVELO_TSAN)
  set(KAVELO_CONSUMER_FLAGS "-fsanitize=thread")
else()
  set(KAVELO_CONSUMER_FLAGS "")
endif()
add_test(NAME install.ApplicationsBuildAgainstTheInstalledSdk
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
          ${CMAKE_COMMAND} ${CMAKE_GENERATOR} ${CMAKE_CXX_COMPILER} "${KAVELO_CONSUMER_FLAGS}"
          ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_INCLUDEDIR} ${PROJECT_VERSION}
          ${CMAKE_CURRENT_LIST_DIR}/consumer ${CMAKE_CURRENT_BINARY_DIR}/install-test)
set_tests_properties(install.ApplicationsBuildAgainstTheInstalledSdk PROPERTIES
  ENVIRONMENT "${KAVELO_TEST_ENV}" TIMEOUT 300)
