// The folders the running test program was built from and in. Test programs name the programs,
// samples and documents they use through these (the names below) rather than through paths
// compiled in, so that their objects are the same in every clone of the checkout and a compiler
// cache serves them all.
#pragma once

#include <string>

namespace kvtest {

// <build folder>/<relative>: the build folder is the one above the running program's own folder
// (tests/, bench/), found as the program starts.
std::string BuildTreePath(const std::string& relative);
// <source folder>/<relative>: the source folder is the one the build folder's CMakeCache.txt names.
std::string SourceTreePath(const std::string& relative);

}  // namespace kvtest

// The programs, samples and documents the tests use.
#define KAVELO_PROGRAM kvtest::BuildTreePath("tools/kavelo/kavelo")
#define KAVELO_SAMPLES kvtest::BuildTreePath("samples")
#define KAVELO_GST_TEST_PLUGINS kvtest::BuildTreePath("gst-test-plugins")
#define KVTEST_EXAMPLE_PROGRAM kvtest::BuildTreePath("examples/kavelo_hello")
#define KVTEST_API_EXIT_PROBE kvtest::BuildTreePath("tests/kvtest_api_exit_probe")
#define KVTEST_I2C_PROBE kvtest::BuildTreePath("tests/kvtest_i2c_probe")
#define KVTEST_LOADER_HOLD kvtest::BuildTreePath("tests/libkvtest_loader_hold.so")
#define KVTEST_LOCK_HOLDER kvtest::BuildTreePath("tests/lockholder")
#define KAVELO_DOCS kvtest::SourceTreePath("docs/kavelo.md")
// kavelo's man page, as the build makes it from the program's own commands.
#define KAVELO_MANUAL kvtest::BuildTreePath("tools/kavelo/kavelo.1")
#define KAVELO_UDEV_RULES_SOURCE kvtest::SourceTreePath("udev/70-kavelo.rules")
