# The Python tests: pytest on the installed package (scripts/install-package.sh puts it into the
# project's virtual environment, as ./dev tool does), run by a launcher inside a simulated machine.
# Normal builds only: the module and the interpreter are not built with sanitizers.
if(TARGET test_python)
  target_include_directories(test_python PRIVATE ${PROJECT_SOURCE_DIR}/binding)
  target_sources(test_python PRIVATE ${PROJECT_SOURCE_DIR}/binding/FramePool.cpp)
endif()

if(NOT KAVELO_SANITIZE AND NOT KAVELO_TSAN)
  add_executable(kvtest_python_launcher ${CMAKE_CURRENT_LIST_DIR}/python_launcher.cpp)
  target_link_libraries(kvtest_python_launcher PRIVATE kavelo_harness)
  add_dependencies(kvtest_python_launcher kavelo_fake_gst)
  # The packages from the package index that tests install into environments of their own (the
  # README's venv and its isolated package build), fetched once a run into the build folder's
  # wheels/, which those installs take offline: a slow or unreachable index fails this one step.
  add_test(NAME python.wheels
    COMMAND ${KAVELO_WITH_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/python-wheels.sh ${KAVELO_PYTHON}
            ${CMAKE_BINARY_DIR}/wheels)
  set_tests_properties(python.wheels PROPERTIES
    FIXTURES_SETUP kavelo_python_wheels TIMEOUT 900 LABELS python ENVIRONMENT "${KAVELO_PYTHON_TEST_ENV}")
  add_test(NAME python.install
    COMMAND ${KAVELO_WITH_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/install-package.sh ${KAVELO_PYTHON})
  set_tests_properties(python.install PROPERTIES
    FIXTURES_SETUP kavelo_python_package TIMEOUT 1500 PROCESSORS 4 LABELS python
    ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=4;${KAVELO_PYTHON_TEST_ENV}")
  foreach(world bare uvc hotplug maker mipi multi)
    add_test(NAME python.${world}
      COMMAND ${KAVELO_WITH_PYTHON} ${ENV_PROGRAM} ${KAVELO_TEST_ENV} ${UMOCKDEV_WRAPPER}
              $<TARGET_FILE:kvtest_python_launcher> ${world} ${KAVELO_PYTHON} -q ${CMAKE_CURRENT_LIST_DIR}/pytests/${world})
    set_tests_properties(python.${world} PROPERTIES FIXTURES_REQUIRED kavelo_python_package TIMEOUT 900
      LABELS python)
  endforeach()
  # The package on the system's python3 (Debian's own) as well, when that is another release than
  # the project environment's: built and installed into an environment of its own in the build
  # folder (system-python/), then the module's own tests (the world without cameras) run there.
  # Skipped where there is no such python3.
  add_test(NAME python.system
    COMMAND ${KAVELO_WITH_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/system_python_suite.sh ${KAVELO_PYTHON}
            ${CMAKE_BINARY_DIR}/system-python ${CMAKE_BINARY_DIR}/wheels bare ${CMAKE_CURRENT_LIST_DIR}/pytests/bare
            ${ENV_PROGRAM} ${KAVELO_TEST_ENV} ${UMOCKDEV_WRAPPER} $<TARGET_FILE:kvtest_python_launcher>)
  set_tests_properties(python.system PROPERTIES FIXTURES_REQUIRED kavelo_python_wheels
    TIMEOUT 2400 PROCESSORS 4 LABELS python SKIP_RETURN_CODE 77
    ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=4;${KAVELO_PYTHON_TEST_ENV}")
endif()

# The folders above refuse to run outside their world.
kavelo_add_python_test(python.WorldFoldersFailOutsideTheirWorld ${CMAKE_CURRENT_LIST_DIR}/world_folders_test.py
  TIMEOUT 300 FIXTURES kavelo_python_package)

# Python started at the top of the checkout: the source folder hands over the installed package
# whole, or says that none is installed for that Python.
kavelo_add_python_test(python.SourceFolderAtTheTopOfACheckout ${CMAKE_CURRENT_LIST_DIR}/source_folder_test.py
  TIMEOUT 300 FIXTURES kavelo_python_package)
