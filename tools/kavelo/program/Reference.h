// kavelo's reference made from its own commands, as the help is: the man page (troff) and the
// command reference of docs/kavelo.md (Markdown). Each command's summary, usage, details,
// operands, options and examples; the options every command takes told once, with the program's.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace kavelo {

class Reference {
public:
    // The man page kavelo(1): the program's description, options and topics, then every command.
    static std::string Manual(const CLI::App& program);
    // The command reference: the program's options, then every command, a section each.
    static std::string Markdown(const CLI::App& program);
};

}  // namespace kavelo
