# A separate program that the harness self-test runs inside the simulated world (runProcess).
add_executable(kvtest_i2c_probe ${CMAKE_CURRENT_LIST_DIR}/i2c_probe.cpp)
add_dependencies(test_harness_selftest kvtest_i2c_probe)
target_compile_definitions(test_harness_selftest PRIVATE KVTEST_I2C_PROBE="$<TARGET_FILE:kvtest_i2c_probe>")
