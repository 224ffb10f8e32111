# The element kavelosrc (gst/) in pipelines of the test process, on the simulated machine of ./dev
# tool (tests/kavelo's test bed), and gst-inspect-1.0 and kavelo run beside it. GStreamer finds the
# fake capture elements and the plugin (GST_PLUGIN_PATH: gst-test-plugins/fake, gst-plugins) and
# only the real plugins linked into gst-test-plugins/system (SrcPipeline.h).
if(TARGET test_gst)
  target_sources(test_gst PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SrcPipeline.cpp
                                  ${PROJECT_SOURCE_DIR}/tests/kavelo/KaveloRun.cpp
                                  ${PROJECT_SOURCE_DIR}/tests/kavelo/KaveloTestbed.cpp)
  target_include_directories(test_gst PRIVATE ${PROJECT_SOURCE_DIR}/tests/kavelo ${RAPIDJSON_INCLUDE_DIR})
  pkg_check_modules(KAVELO_GST_TEST_DEPS REQUIRED IMPORTED_TARGET
    gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
  target_link_libraries(test_gst PRIVATE PkgConfig::KAVELO_GST_TEST_DEPS)
  add_dependencies(test_gst kavelo_gst_plugin kavelo_fake_gst kavelo)
endif()
# The pipeline of ./dev gst-launch (scripts/gst-launch.sh) on the simulated machine. Not in the
# thread census: gst-launch-1.0 is no program of this build (and cannot load a ThreadSanitizer
# plugin); a sanitizer build's plugin runs in it without the leak check.
add_test(NAME gst.DevGstLaunchRunsAPipeline COMMAND ${CMAKE_CURRENT_LIST_DIR}/gst_launch_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(gst.DevGstLaunchRunsAPipeline PROPERTIES TIMEOUT 90
  ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
