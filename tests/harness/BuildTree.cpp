/*
 * Finds the build folder from the running program's own path and the source folder from that
 * build's CMake cache. Each is looked up once and kept in a function-local static.
 */
#include "harness/BuildTree.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kvtest {

namespace {

std::string FindBuildFolder()
{
    std::error_code error;
    // The program lives one folder below the build folder, so two parent_path steps reach it. If
    // the link cannot be read the folder is empty, and paths come out as "/<relative>".
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().parent_path().string();
}

std::string FindSourceFolder(const std::string& buildFolder)
{
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    std::ifstream cache(buildFolder + "/CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
        // rfind at position 0 tests whether the line starts with the key. With no cache file or no
        // such line, the source folder stays empty.
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    }
    return {};
}

const std::string& BuildFolder()
{
    static const std::string folder = FindBuildFolder();
    return folder;
}

const std::string& SourceFolder()
{
    static const std::string folder = FindSourceFolder(BuildFolder());
    return folder;
}

// Both are read as the program starts, before any test bed redirects the files of /proc.
[[maybe_unused]] const bool gReadAtStart = (BuildFolder(), SourceFolder(), true);

}  // namespace

std::string BuildTreePath(const std::string& relative)
{
    return BuildFolder() + "/" + relative;
}

std::string SourceTreePath(const std::string& relative)
{
    return SourceFolder() + "/" + relative;
}

}  // namespace kvtest
