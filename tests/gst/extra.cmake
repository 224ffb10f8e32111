# The element kavelosrc (gst/) in pipelines of the test process, on the simulated machine of ./dev
# tool (tests/kavelo's test bed), and gst-inspect-1.0 and kavelo run beside it. GStreamer finds the
# fake capture elements and the plugin (GST_PLUGIN_PATH: gst-test-plugins/fake, gst-plugins) and
# only the real plugins linked into gst-test-plugins/system (SrcPipeline.h).
if(TARGET test_gst)
  target_sources(test_gst PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SrcPipeline.cpp ${CMAKE_CURRENT_LIST_DIR}/PluginLibrary.cpp
                                  ${PROJECT_SOURCE_DIR}/tests/kavelo/KaveloRun.cpp
                                  ${PROJECT_SOURCE_DIR}/tests/kavelo/KaveloTestbed.cpp)
  target_include_directories(test_gst PRIVATE ${PROJECT_SOURCE_DIR}/tests/kavelo ${RAPIDJSON_INCLUDE_DIR})
  pkg_check_modules(KAVELO_GST_TEST_DEPS REQUIRED IMPORTED_TARGET
    gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-allocators-1.0)
  target_link_libraries(test_gst PRIVATE PkgConfig::KAVELO_GST_TEST_DEPS)
  add_dependencies(test_gst kavelo_gst_plugin kavelo_fake_gst kavelo)
endif()
# The pipeline of ./dev gst-launch (scripts/gst-launch.sh) on the simulated machine. Not in the
# thread census: gst-launch-1.0 is no program of this build (and cannot load a ThreadSanitizer
# plugin); a sanitizer build's plugin runs in it without the leak check.
add_test(NAME gst.DevGstLaunchRunsAPipeline COMMAND ${CMAKE_CURRENT_LIST_DIR}/gst_launch_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(gst.DevGstLaunchRunsAPipeline PROPERTIES TIMEOUT 90
  ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
# The element's controls (gst/SrcControls), buffer times (gst/FrameClock, gst/CaptureClock), latency (gst/DelayLatency) and frame queue (gst/FrameFetcher) on their own, on the simulated cameras: the plugin is a
# module, so its source is built into the test program, with the camera code it uses.
if(TARGET test_gst)
  target_sources(test_gst PRIVATE ${PROJECT_SOURCE_DIR}/gst/SrcControls.cpp ${PROJECT_SOURCE_DIR}/gst/SrcControlWriter.cpp
                                  ${PROJECT_SOURCE_DIR}/gst/FrameClock.cpp ${PROJECT_SOURCE_DIR}/gst/FrameFetcher.cpp
                                  ${PROJECT_SOURCE_DIR}/gst/CaptureClock.cpp ${PROJECT_SOURCE_DIR}/gst/DelayLatency.cpp
                                  ${PROJECT_SOURCE_DIR}/gst/LibraryLog.cpp)
  # and the fields of its caps the driver's answer gives (gst/FrameFields, gst/FourccCaps).
  target_sources(test_gst PRIVATE ${PROJECT_SOURCE_DIR}/gst/FrameFields.cpp ${PROJECT_SOURCE_DIR}/gst/FourccCaps.cpp)
  target_include_directories(test_gst PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_gst PRIVATE kavelo_select PkgConfig::GST)
endif()
# docs/gstreamer.md's (and README.md's) ./dev gst-launch commands, as written, on the simulated
# machine: the normal build's, which ./dev gst-launch makes (gst-launch-1.0 cannot load a sanitizer build's plugin).
if(NOT KAVELO_SANITIZE AND NOT KAVELO_TSAN)
  add_test(NAME gst.ReadmePipelinesRunAsWritten
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/readme_gst_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme-gst)
  set_tests_properties(gst.ReadmePipelinesRunAsWritten PROPERTIES ENVIRONMENT "${KAVELO_TEST_ENV}" TIMEOUT 300)
  # docs/gstreamer.md's Python example through gi, under the system Python (python3-gi).
  add_test(NAME gst.DocPythonExampleRunsAsWritten
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/doc_python_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/doc-python)
  set_tests_properties(gst.DocPythonExampleRunsAsWritten PROPERTIES ENVIRONMENT "${KAVELO_TEST_ENV}" TIMEOUT 120)
endif()
