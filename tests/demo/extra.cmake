# A simulated UVC camera for programs run on a machine without one (./dev run), and its tests.
add_executable(kavelo_simulated_camera ${CMAKE_CURRENT_LIST_DIR}/SimulatedCamera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramOnMachine.cpp)
target_link_libraries(kavelo_simulated_camera PRIVATE kavelo_harness)
add_dependencies(kavelo_simulated_camera kavelo_fake_gst kavelo_hello)

# The example's frame-to-picture conversion.
if(TARGET test_demo)
  target_sources(test_demo PRIVATE ${PROJECT_SOURCE_DIR}/examples/FrameImage.cpp)
  target_include_directories(test_demo PRIVATE ${PROJECT_SOURCE_DIR}/examples)
endif()

# The first run of ./dev run on a machine without a camera: the example against the simulated one.
add_test(NAME demo.ExampleRunsOnTheSimulatedCamera
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/simulated_run_test.sh ${UMOCKDEV_WRAPPER}
          $<TARGET_FILE:kavelo_simulated_camera> $<TARGET_FILE:kavelo_hello>
          ${CMAKE_CURRENT_BINARY_DIR}/demo-run)
set_tests_properties(demo.ExampleRunsOnTheSimulatedCamera PROPERTIES ENVIRONMENT "${KAVELO_TEST_ENV}" TIMEOUT 120)

# ./dev tool: the installed control tool on the simulated camera, on a pseudo-terminal (the fixture
# kavelo_python_package of tests/python/extra.cmake installs the package).
kavelo_add_python_test(demo.ToolRunsOnTheSimulatedCamera ${CMAKE_CURRENT_LIST_DIR}/try_tool_test.py
  TIMEOUT 180 FIXTURES kavelo_python_package ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}")

# The demo's maker camera through the installed module: every control reads inside its range, the
# configuration folder's exposure-range file is found, no error line.
kavelo_add_python_test(demo.MakerCameraControlsReadInsideTheirRanges ${CMAKE_CURRENT_LIST_DIR}/demo_camera_controls_test.py
  TIMEOUT 180 FIXTURES kavelo_python_package ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}")

# README.md's commands of the Python and control-tool sections, as written, from the top of a
# checkout, on a pyenv machine whose global Python is not 3.9. Its first command builds the package
# with pip (in build/readme-checkout/, incremental after the first run), taking the packages it
# installs from the run's wheels/ (python.wheels), not from the package index.
kavelo_add_python_test(demo.ReadmeCommandsWorkAsWritten ${CMAKE_CURRENT_LIST_DIR}/readme_commands_test.py
  TIMEOUT 1500 FIXTURES kavelo_python_package kavelo_python_wheels
  ENVIRONMENT "KAVELO_BUILD_DIR=${CMAKE_BINARY_DIR}" "CMAKE_BUILD_PARALLEL_LEVEL=4")
if(TEST demo.ReadmeCommandsWorkAsWritten)
  set_tests_properties(demo.ReadmeCommandsWorkAsWritten PROPERTIES PROCESSORS 4)
endif()

# The simulated firmware machine (the ./dev tool machine, a DRU with an NXP MCU, a DRA with its
# boot-data EEPROM, an FX3 and an FX20 in program mode), for tests that build it in their test bed.
add_library(kavelo_firmware_machine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DeviceEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareImages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirmwareSamples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedFirmwareMachine.cpp)
target_link_libraries(kavelo_firmware_machine PUBLIC kavelo_harness)

# The sample firmware files, good and bad, and their README.txt, in the build folder.
set(KAVELO_SAMPLES_DIR ${CMAKE_BINARY_DIR}/samples)
add_executable(kavelo_firmware_samples ${CMAKE_CURRENT_LIST_DIR}/MakeFirmwareSamples.cpp)
target_link_libraries(kavelo_firmware_samples PRIVATE kavelo_firmware_machine)
add_custom_command(OUTPUT ${KAVELO_SAMPLES_DIR}/README.txt
  COMMAND kavelo_firmware_samples ${KAVELO_SAMPLES_DIR}
  DEPENDS kavelo_firmware_samples
  COMMENT "Writing the sample firmware files into ${KAVELO_SAMPLES_DIR}")
add_custom_target(kavelo_samples ALL DEPENDS ${KAVELO_SAMPLES_DIR}/README.txt)

# ./dev kavelo on a machine without a camera: a command run on the firmware machine.
add_executable(kavelo_simulated_firmware ${CMAKE_CURRENT_LIST_DIR}/SimulatedFirmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramOnMachine.cpp)
target_link_libraries(kavelo_simulated_firmware PRIVATE kavelo_firmware_machine)
add_dependencies(kavelo_simulated_firmware kavelo_fake_gst kavelo_samples)

foreach(target test_demo test_kavelo)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE kavelo_firmware_machine)
    add_dependencies(${target} kavelo_samples)
  endif()
endforeach()

# ./dev kavelo on a machine without a camera: kavelo runs on the firmware machine.
add_test(NAME demo.KaveloRunsOnTheFirmwareMachine
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/firmware_machine_test.sh ${UMOCKDEV_WRAPPER}
          $<TARGET_FILE:kavelo_simulated_firmware> $<TARGET_FILE:kavelo>)
set_tests_properties(demo.KaveloRunsOnTheFirmwareMachine PROPERTIES ENVIRONMENT "${KAVELO_TEST_ENV}" TIMEOUT 120)

# README.md and docs/: every relative link leads to a file, and an anchor to a heading, that exist.
kavelo_add_python_test(demo.DocsLinksLeadSomewhere ${CMAKE_CURRENT_LIST_DIR}/docs_links_test.py TIMEOUT 120)
