# The control tool's tests on the installed package (the fixture kavelo_python_package of
# tests/python/extra.cmake installs it): the in-process tests of this folder, run by the
# environment's pytest from the checkout's top, as README.md shows it, on the installed, compiled
# module (its byte code into the build folder); and the tool on a pseudo-terminal (tests/python_tool_pty)
# inside the launcher's simulated machines. Normal builds only.
if(NOT KAVELO_SANITIZE AND NOT KAVELO_TSAN AND TARGET kvtest_python_launcher)
  get_filename_component(KAVELO_PYTHON_BIN ${KAVELO_PYTHON} DIRECTORY)
  add_test(NAME python.tool
    COMMAND ${KAVELO_WITH_PYTHON} ${ENV_PROGRAM} PYKAVELOCTL_TEST_INSTALLED=1 ${KAVELO_PYTHON_TEST_ENV}
            ${KAVELO_PYTHON_BIN}/pytest -q -p no:cacheprovider tests/python_tool
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(python.tool PROPERTIES FIXTURES_REQUIRED kavelo_python_package TIMEOUT 600 LABELS python)
  foreach(world bare uvc maker mipi multi)
    add_test(NAME python.tool_pty.${world}
      COMMAND ${KAVELO_WITH_PYTHON} ${ENV_PROGRAM} ${KAVELO_TEST_ENV} ${UMOCKDEV_WRAPPER}
              $<TARGET_FILE:kvtest_python_launcher> ${world} ${KAVELO_PYTHON} -q
              ${PROJECT_SOURCE_DIR}/tests/python_tool_pty/${world})
    set_tests_properties(python.tool_pty.${world} PROPERTIES FIXTURES_REQUIRED kavelo_python_package TIMEOUT 600
      LABELS python)
  endforeach()
endif()
