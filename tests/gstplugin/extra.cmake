# The test-only GStreamer plugin "kvfake" and the plugin folders the tests point GStreamer at:
#   gst-test-plugins/fake    the fake plugin (GST_PLUGIN_PATH)
#   gst-test-plugins/system  links to the real plugins the pipelines need besides the fakes
#                            (core elements, appsink; the muxers, demuxers, converter, encoder and
#                            JPEG decoder of kavelo's video files, MPEG-TS and the H.264 parser its
#                            reader needs; pngenc and multifilesink, which the benchmark compares with; RTSP, RTP and UDP of kavelo
#                            stream and its client), so no real capture element is
#                            ever found (GST_PLUGIN_SYSTEM_PATH). See FakeGstEnv.h.
pkg_check_modules(KAVELO_GST_PLUGIN_DEPS REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-base-1.0 gstreamer-video-1.0 gstreamer-allocators-1.0)
# The fake cameras' MJPG pictures are real JPEGs, and the tests decode them.
pkg_check_modules(KAVELO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_get_variable(KAVELO_GST_SYSTEM_PLUGINS gstreamer-1.0 pluginsdir)

set(KAVELO_GST_TEST_PLUGINS ${CMAKE_BINARY_DIR}/gst-test-plugins)
add_library(kavelo_fake_gst MODULE
  ${CMAKE_CURRENT_LIST_DIR}/KvFakePlugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BarsJpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KvFakeCameraSrc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InStepFrames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KvFakeConvert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KvFakeLibcameraProvider.cpp)
# GStreamer derives the plugin's entry symbol from the file name: libgstkvfake.so -> kvfake.
set_target_properties(kavelo_fake_gst PROPERTIES
  OUTPUT_NAME gstkvfake
  LIBRARY_OUTPUT_DIRECTORY ${KAVELO_GST_TEST_PLUGINS}/fake)
target_link_libraries(kavelo_fake_gst PRIVATE PkgConfig::KAVELO_GST_PLUGIN_DEPS PkgConfig::KAVELO_TURBOJPEG)
# The library's note of a buffer handed between threads (kavelo-base/KvBaseThreadHandOff.h), for ThreadSanitizer.
target_include_directories(kavelo_fake_gst PRIVATE ${PROJECT_SOURCE_DIR}/include)
if(TARGET test_capture)
  target_link_libraries(test_capture PRIVATE PkgConfig::KAVELO_TURBOJPEG)
endif()

file(MAKE_DIRECTORY ${KAVELO_GST_TEST_PLUGINS}/system)
# kavelo stream's RTSP server and the tests' client (rtspsrc): the RTP payloaders and
# depayloaders, rtpbin and the UDP transport.
foreach(plugin coreelements app matroska isomp4 mpegtsmux mpegtsdemux videoparsersbad x264 videoconvertscale jpeg png multifile
               rtsp rtp udp rtpmanager)
  file(CREATE_LINK ${KAVELO_GST_SYSTEM_PLUGINS}/libgst${plugin}.so
       ${KAVELO_GST_TEST_PLUGINS}/system/libgst${plugin}.so SYMBOLIC)
endforeach()

# Test programs that run pipelines need the plugin built first.
foreach(target test_capture test_camera test_discovery test_api)
  if(TARGET ${target})
    add_dependencies(${target} kavelo_fake_gst)
  endif()
endforeach()

# The registry scan the test programs run apart (FakeGstEnv.h): a scan loads every plugin of the
# folders, which takes GLib past the 2048 quarks of its first block; GLib keeps that block for good,
# and the leak check of the process that scanned would report it as lost.
add_executable(kvtest_gst_registry_scan ${CMAKE_CURRENT_LIST_DIR}/registry_scan.cpp)
target_link_libraries(kvtest_gst_registry_scan PRIVATE PkgConfig::GST)
