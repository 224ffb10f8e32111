/*
 * Registers the hidden `__reference` command, which prints the whole command tree as a man page or
 * as Markdown.
 */
#include "commands/ReferenceCommands.h"

#include <string>

#include "program/Reference.h"

namespace kavelo {

void AddReferenceCommands(CLI::App& app, Context& context)
{
    static std::string form;
    CLI::App* reference = context.addCommand(app, "__reference", "", {}, [&app, &context] {
        context.output().print(form == "man" ? Reference::Manual(app) : Reference::Markdown(app));
    });
    // An empty group keeps the command out of help listings.
    reference->group("");
    reference->add_option("FORM", form)->required()->check(CLI::IsMember({"man", "markdown"}));
}

}  // namespace kavelo
