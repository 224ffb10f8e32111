# Programs the interface tests run inside the simulated world: the example program, and a probe
# that ends the process with the camera manager alive.
add_executable(kvtest_api_exit_probe ${CMAKE_CURRENT_LIST_DIR}/exit_probe.cpp)
target_link_libraries(kvtest_api_exit_probe PRIVATE KaveloSDK)
if(TARGET test_api)
  add_dependencies(test_api kavelo_hello kvtest_api_exit_probe)
endif()
