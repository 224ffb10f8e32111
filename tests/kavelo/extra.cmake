# The kavelo program run as a user runs it, on the simulated machine of ./dev tool. The camera code
# kavelo shares with the GStreamer plugin (src/select/, through tools/common) is linked as kavelo links it.
if(TARGET test_kavelo)
  target_link_libraries(test_kavelo PRIVATE kavelo_common)
  target_sources(test_kavelo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/KaveloRun.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/KaveloTestbed.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/FirmwareMachineTestbed.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/ThreadHold.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/VideoPlayback.cpp)
  add_dependencies(test_kavelo kavelo kavelo_fake_gst kavelo_manual)
endif()
# capture's pictures are decoded with libpng.
if(TARGET test_kavelo)
  find_package(PNG REQUIRED)
  target_link_libraries(test_kavelo PRIVATE PNG::PNG)
endif()

# docs/kavelo.md's section on ./dev kavelo (and README.md's): its ./dev kavelo commands on the
# simulated machine of ./dev tool.
kavelo_add_python_test(kavelo.ReadmeCommandsWorkAsWritten ${CMAKE_CURRENT_LIST_DIR}/readme_kavelo_test.py
  TIMEOUT 300 ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}")
# The record a second signal takes the frame being written back by, and capture's counting and
# status line classes, tested on their own.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/FrameInProgress.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/CaptureStats.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/CaptureStatusLine.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/output/Output.cpp)
  # A capture's record per frame, its lines tested on their own.
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/FrameRecords.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/output/JsonObject.cpp)
  target_include_directories(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo)
endif()
# The picture encoders' queue on its own; .jpg files decoded with libturbojpeg.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/EncoderPool.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/HeldFrame.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/FrameLender.cpp)
  pkg_check_modules(KAVELO_TEST_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
  target_link_libraries(test_kavelo PRIVATE PkgConfig::KAVELO_TEST_TURBOJPEG)
endif()
# The video files capture writes are read back through GStreamer's demuxers and decoders; the
# classes that know which formats the muxers take and the frames' times are tested on their own.
if(TARGET test_kavelo)
  target_link_libraries(test_kavelo PRIVATE PkgConfig::GST)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/VideoElements.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/H264Chain.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/VideoClock.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/StreamJoin.cpp)
  # One video file written on its own.
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/VideoFile.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/WrittenFrames.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/SinkError.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/program/Signals.cpp)
endif()
# The udev rules file of the source tree, read by its test.
if(TARGET test_kavelo)
endif()
# The names of the answer stream and of standard error among output paths, resolved on their own;
# capture's records file opens its path through them.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/output/OutputPath.cpp)
endif()
# The labels and units of control values, their table tested on its own.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/camera/ControlLabels.cpp)
endif()
# The one reader of the numbers kavelo is given, tested on its own.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/program/NumberText.cpp)
endif()
# kavelo stream's tests serve cameras through the plugin's kavelosrc: built first.
if(TARGET test_kavelo AND TARGET kavelo_gst_plugin)
  add_dependencies(test_kavelo kavelo_gst_plugin)
endif()
# The conversion of frames into pictures, on its own over every sample.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/Picture.cpp)
endif()
# The guard a firmware write runs under, its end tested on its own; and the selector advice names
# a camera by.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/firmware/WriteSignalGuard.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/firmware/StableSelector.cpp)
endif()
# capture --sync's grouping, its tolerance's text and the cameras' meeting, tested on their own.
if(TARGET test_kavelo)
  target_sources(test_kavelo PRIVATE ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/FrameSets.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/SyncTolerance.cpp
                                     ${PROJECT_SOURCE_DIR}/tools/kavelo/capture/SetMeeting.cpp)
endif()
# The command reference of docs/kavelo.md is the one kavelo makes from its own commands.
if(TARGET kavelo)
  add_test(NAME kavelo.CommandReferenceInTheDocsIsThePrograms
           COMMAND ${CMAKE_COMMAND} -DKAVELO=$<TARGET_FILE:kavelo> -DMODE=check -DDOCS=${PROJECT_SOURCE_DIR}/docs/kavelo.md
                   -DOUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/tools/kavelo/reference.cmake)
endif()
