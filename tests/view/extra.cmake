# kavelo view asked over HTTP as a browser and a hostile client ask it, on the simulated machine of
# ./dev tool (the helpers of tests/kavelo run it); its gate and its first look at a request's head
# on their own.
if(TARGET test_view)
  target_link_libraries(test_view PRIVATE kavelo_common)
  target_sources(test_view PRIVATE ${PROJECT_SOURCE_DIR}/tests/kavelo/KaveloRun.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/kavelo/KaveloTestbed.cpp
                                   ${PROJECT_SOURCE_DIR}/tools/kavelo/view/ViewGate.cpp
                                   ${PROJECT_SOURCE_DIR}/tools/kavelo/view/ViewToken.cpp
                                   ${PROJECT_SOURCE_DIR}/tools/kavelo/view/ViewRoutes.cpp
                                   ${PROJECT_SOURCE_DIR}/tools/kavelo/view/HeadCheck.cpp)
  target_include_directories(test_view PRIVATE ${PROJECT_SOURCE_DIR}/tests/kavelo ${PROJECT_SOURCE_DIR}/tools/kavelo)
  add_dependencies(test_view kavelo kavelo_fake_gst)
  pkg_check_modules(KAVELO_VIEW_TEST_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  target_link_libraries(test_view PRIVATE PkgConfig::KAVELO_VIEW_TEST_TURBOJPEG)
endif()
# kavelo view in a real browser: Debian's chromium driven headless by Selenium (scripts/setup.sh
# installs chromium, chromium-driver and the Python package), on the simulated machine that
# scripts/kavelo.sh runs kavelo on.
kavelo_add_python_test(view.BrowserSeesAndTunesCameras ${CMAKE_CURRENT_LIST_DIR}/view_browser_test.py
  TIMEOUT 180 ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}")
