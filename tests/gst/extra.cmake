# The element's controls (gst/SrcControls) on the simulated cameras; `kavelo controls save` writes
# the files they load.
if(TARGET test_gst)
  target_sources(test_gst PRIVATE ${PROJECT_SOURCE_DIR}/gst/SrcControls.cpp)
  target_include_directories(test_gst PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_gst PRIVATE kavelo_common PkgConfig::GST)
  add_dependencies(test_gst kavelo kavelo_fake_gst)
endif()
