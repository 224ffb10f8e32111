// Small helpers shared by the foundation tests: a private temporary folder, an environment
// variable that is restored afterwards and whole-file reads.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace foundationtest {

// Makes a new, empty folder under the system's temporary directory and removes it, with everything
// in it, when the object is destroyed; copying is deleted so that only one object ever removes the
// folder.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvfoundation.XXXXXX").string();
        // mkdtemp replaces the six X characters in place inside the string's own buffer, so
        // afterwards pattern holds the path it created; when it fails the constructor throws, and
        // no destructor runs.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    // Returns a string rather than a path, so an expression like tmp / "a/b/c" can go straight to
    // calls that take text.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Sets a variable, or removes it when value is null, for the object's lifetime; on destruction a
// variable that was absent before is removed again rather than set to an empty text.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = ::getenv(name)) {
            // The text is copied because a later setenv may overwrite the storage that getenv
            // pointed to.
            m_old = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class ScopedWorkingDirectory {
public:
    // The old directory is read first; if the switch throws, the constructor fails and the working
    // directory is left as it was.
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDirectory()
    {
        std::error_code ec;
        std::filesystem::current_path(m_old, ec);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path m_old;
};

inline void WriteFile(const std::string& path, const std::string& content)
{
    // trunc drops any earlier content, and binary writes the bytes unchanged; a failed open goes
    // unreported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string.
    content << in.rdbuf();
    return content.str();
}

} // namespace foundationtest
