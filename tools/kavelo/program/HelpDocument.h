// A command's help as one JSON document, for `kavelo <command> --help --json`: what the text help
// shows (the command, its summary, its options and operands, the commands below it) in fields a
// program can read.
#pragma once

#include <string>

#include <rapidjson/document.h>

#include <CLI/CLI.hpp>

namespace kavelo {

class HelpDocument {
public:
    // {"help": {...}} of the deepest command chosen on `app`'s command line (the program itself
    // when none was).
    static rapidjson::Document Of(const CLI::App& app);
    // {"version": "..."}, for `kavelo --version --json`.
    static rapidjson::Document Version(const std::string& version);
};

}  // namespace kavelo
