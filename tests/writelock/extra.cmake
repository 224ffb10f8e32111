# A second program that takes a write lock and keeps it, for the tests of two writers at once.
add_executable(lockholder ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cpp)
target_link_libraries(lockholder PRIVATE KaveloSDKInternal)
if(TARGET test_writelock)
  add_dependencies(test_writelock lockholder)
endif()
