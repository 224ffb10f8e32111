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

# No program or library, built or installed, searches the current folder for libraries.
add_test(NAME install.NoRunpathHasAnEmptyEntry
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/runpath_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR}
          ${CMAKE_CURRENT_BINARY_DIR}/runpath-test)
set_tests_properties(install.NoRunpathHasAnEmptyEntry PROPERTIES TIMEOUT 300)
# The Python package's build (inside this build folder) is among them: read once it is made anew.
if(NOT KAVELO_SANITIZE AND NOT KAVELO_TSAN)
  set_tests_properties(install.NoRunpathHasAnEmptyEntry PROPERTIES FIXTURES_REQUIRED kavelo_python_package)
endif()

# The installed Python package (the fixture kavelo_python_package of tests/python/extra.cmake puts
# it into the project's environment) is stripped and small. Normal builds only, as the Python tests.
set(KAVELO_PACKAGE_SIZE_BOUND 8000000)  # bytes; docs/python.md states it
if(NOT KAVELO_SANITIZE AND NOT KAVELO_TSAN)
  add_test(NAME install.PythonPackageIsStrippedAndSmall
    COMMAND ${KAVELO_WITH_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/package_size_test.sh ${KAVELO_PYTHON}
            ${KAVELO_PACKAGE_SIZE_BOUND})
  set_tests_properties(install.PythonPackageIsStrippedAndSmall PROPERTIES
    FIXTURES_REQUIRED kavelo_python_package TIMEOUT 60 LABELS python)
endif()

# The library exports its public interface and the named seams only.
add_test(NAME install.LibraryExportsOnlyThePublicInterface
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/exported_symbols_test.sh $<TARGET_FILE:KaveloSDK> ${PROJECT_SOURCE_DIR}/include)
set_tests_properties(install.LibraryExportsOnlyThePublicInterface PROPERTIES TIMEOUT 60)

# scripts/setup.sh repairs an environment that an interrupted pip left behind, or stops saying it
# cannot.
# (It and the next make a few dozen environments: those a test damages are copies of two made once
# a run, with pip and without; each that setup.sh makes again installs pip, 4 CPU-seconds apiece,
# minutes on a loaded machine of two cores.)
kavelo_add_python_test(install.SetupRepairsAnInterruptedEnvironment ${CMAKE_CURRENT_LIST_DIR}/setup_repair_test.py
  TIMEOUT 1200)

# scripts/setup.sh makes an environment that cannot be kept (interpreter gone or another release
# than setup takes, moved, no pyvenv.cfg, no folder) again, or leaves it and says that no Python
# was found; without a 3.9 it takes Debian's python3.
kavelo_add_python_test(install.SetupMakesAStaleEnvironmentAgain ${CMAKE_CURRENT_LIST_DIR}/setup_stale_environment_test.py
  TIMEOUT 1500)

# ./dev on a machine without CPython 3.9 or Debian's python3: run goes on, tool and test stop, each
# saying so; setup.sh takes pyenv's newest 3.9, else Debian's python3.
kavelo_add_python_test(install.DevWithoutPython39 ${CMAKE_CURRENT_LIST_DIR}/dev_without_python39_test.py
  TIMEOUT 300)

# A plain `pip install .` and the project's package build (./dev tool, python.install) configure in
# build folders of their own.
kavelo_add_python_test(install.PipAndDevBuildInFoldersOfTheirOwn ${CMAKE_CURRENT_LIST_DIR}/package_build_dirs_test.py
  TIMEOUT 300)

# ./dev test fails naming what the tests left in the checkout outside build*/ and .venv/; git
# ignores the environments and the build folders.
kavelo_add_python_test(install.DevTestFailsOnWhatTestsLeaveInTheCheckout
  ${CMAKE_CURRENT_LIST_DIR}/dev_test_checkout_check_test.py TIMEOUT 300)

# A ctest run of the install tests above, on a copy of the checkout without .venv, leaves no .venv
# and nothing new, changed or gone outside build/. (It leaves out the two setup tests, which judge
# that for themselves: they run setup.sh on copies only.)
kavelo_add_python_test(install.TestsLeaveTheCheckoutAsTheyFoundIt ${CMAKE_CURRENT_LIST_DIR}/checkout_untouched_test.py
  TIMEOUT 2400)

# scripts/install-package.sh and tests/with-python refuse an interpreter that runs in no virtual
# environment, saying how to make one; so does python.install of a build given such an interpreter.
kavelo_add_python_test(install.PackageInstallNeedsAVirtualEnvironment
  ${CMAKE_CURRENT_LIST_DIR}/python_environment_test.py TIMEOUT 300)

# The pips the tests start (through tests/with-python) write nothing into the caller's home, and
# cache where PIP_CACHE_DIR says: the build folder's pip-cache.
kavelo_add_python_test(install.PipsOfTheTestsLeaveTheHomeAlone ${CMAKE_CURRENT_LIST_DIR}/pip_home_test.py
  TIMEOUT 300 ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}")

# The compiler cache serves a clone at another path, batched sources too, and never hides a change to
# a header or a source.
add_test(NAME install.CompilerCacheServesClonesAndHidesNoChange
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/compiler_cache_test.sh ${CMAKE_COMMAND} ${CMAKE_GENERATOR}
          ${PROJECT_SOURCE_DIR}/cmake ${CMAKE_CURRENT_BINARY_DIR}/compiler-cache-test)
set_tests_properties(install.CompilerCacheServesClonesAndHidesNoChange PROPERTIES TIMEOUT 300)

# ./dev kavelo and ./dev gst-launch run their program in the caller's folder and build in the checkout.
add_test(NAME install.DevRunsToolsInTheCallersFolder
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/dev_caller_folder_test.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/dev-caller-folder-test)
set_tests_properties(install.DevRunsToolsInTheCallersFolder PROPERTIES TIMEOUT 300)

# The Debian packages of each ./dev command (run: no test or lab package), read without installing;
# the installer asks dpkg once and says what it installs and how before it calls apt-get.
kavelo_add_python_test(install.DevCommandsInstallTheirOwnPackages ${CMAKE_CURRENT_LIST_DIR}/package_sets_test.py
  TIMEOUT 300)
