# The MIPI capture tests run pipelines through the fake camera elements.
if(TARGET test_capture_mipi)
  add_dependencies(test_capture_mipi kavelo_fake_gst)
endif()
