# A separate program that the harness self-test runs inside the simulated world (runProcess).
add_executable(kvtest_i2c_probe ${CMAKE_CURRENT_LIST_DIR}/i2c_probe.cpp)
if(TARGET test_harness_selftest)
  add_dependencies(test_harness_selftest kvtest_i2c_probe)
endif()

# A library whose constructor keeps the dynamic loader busy until the test lets it go.
add_library(kvtest_loader_hold MODULE ${CMAKE_CURRENT_LIST_DIR}/loader_hold.cpp)
if(TARGET test_harness_selftest)
  add_dependencies(test_harness_selftest kvtest_loader_hold)
endif()
