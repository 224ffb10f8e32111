/*
 * Builds the JSON form of a command's help from what CLI11 knows of it. It finds the deepest
 * chosen command by following the first chosen subcommand at each level. It then lists that
 * command's shown options, its positional operands and its shown subcommands, as rapidjson values
 * made with the document's allocator. Anything in an empty group counts as hidden and is left out,
 * as in the text help.
 */
#include "program/HelpDocument.h"

#include <string>

#include "output/JsonObject.h"

namespace kavelo {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value Text(const std::string& text, Allocator& allocator)
{
    // The explicit length and the allocator make rapidjson copy the text into the document, so a
    // temporary string such as "-" + name may be passed.
    return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// {"names": ["-c", "--camera"], "value": "SELECTOR", "help": "..."}; "value" null for a flag.
rapidjson::Value OptionOf(const CLI::Option& option, Allocator& allocator)
{
    rapidjson::Value names(rapidjson::kArrayType);
    for (const std::string& name : option.get_snames())
        names.PushBack(Text("-" + name, allocator), allocator);
    for (const std::string& name : option.get_lnames())
        names.PushBack(Text("--" + name, allocator), allocator);
    JsonObject object(allocator);
    object.add("names", std::move(names));
    // An expected maximum of 0 marks a flag, which gets a null "value"; any option that takes a
    // value shows its type name.
    if (option.get_expected_max() > 0)
        object.add("value", option.get_type_name());
    else
        object.addNull("value");
    object.add("help", option.get_description());
    return object.take();
}

// {"name": "FILE", "help": "...", "required": true}.
rapidjson::Value OperandOf(const CLI::Option& option, Allocator& allocator)
{
    JsonObject object(allocator);
    object.add("name", option.get_name()).add("help", option.get_description()).add("required", option.get_required());
    return object.take();
}

}  // namespace

rapidjson::Document HelpDocument::Of(const CLI::App& app)
{
    const CLI::App* command = &app;
    std::string path;
    // The path gathers the chosen names in order. For "kavelo stream --help" it is "stream",
    // giving "kavelo stream"; with no command chosen it stays empty and gives "kavelo".
    while (!command->get_subcommands().empty()) {
        command = command->get_subcommands().front();
        path += (path.empty() ? "" : " ") + command->get_name();
    }
    rapidjson::Document document(rapidjson::kObjectType);
    Allocator& allocator = document.GetAllocator();
    rapidjson::Value options(rapidjson::kArrayType);
    rapidjson::Value operands(rapidjson::kArrayType);
    for (const CLI::Option* option : command->get_options()) {
        if (option->get_group().empty())
            continue;  // hidden
        // Nonpositional options go to "options"; positionals become "operands" with their name and
        // whether they are required.
        if (option->nonpositional())
            options.PushBack(OptionOf(*option, allocator), allocator);
        else
            operands.PushBack(OperandOf(*option, allocator), allocator);
    }
    rapidjson::Value commands(rapidjson::kArrayType);
    // Only subcommands in a non-empty group are listed, matching HelpText's ShownCommand.
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App* each) { return !each->get_group().empty(); })) {
        JsonObject entry(allocator);
        entry.add("name", sub->get_name()).add("summary", sub->get_description());
        commands.PushBack(entry.take(), allocator);
    }
    JsonObject help(allocator);
    help.add("command", path.empty() ? std::string("kavelo") : "kavelo " + path)
        .add("summary", command->get_description())
        .add("options", std::move(options))
        .add("operands", std::move(operands))
        .add("commands", std::move(commands));
    document.AddMember("help", help.take(), allocator);
    return document;
}

rapidjson::Document HelpDocument::Version(const std::string& version)
{
    rapidjson::Document document(rapidjson::kObjectType);
    // The value and the member share the document's allocator, so the string lives as long as the
    // document.
    document.AddMember("version", Text(version, document.GetAllocator()), document.GetAllocator());
    return document;
}

}  // namespace kavelo
