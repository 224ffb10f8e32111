/*
 * Registers options on CLI11 commands and binds them all to the one GlobalOptions in options_. It
 * keeps each command's action in actions_, keyed by its CLI::App, and after parsing walks the
 * chosen subcommands to find the action to run. Cameras are opened from the catalog by the parsed
 * selectors, and a duplicate is refused before any is opened. Failures go to standard error and,
 * in --json mode, also go as an error document to the answer stream. Commands and options must be
 * added before the command line is parsed.
 */
#include "program/Context.h"

#include "CameraCatalog.h"
#include "camera/CameraChoice.h"
#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "program/LogSettings.h"

namespace kavelo {

void Context::addGlobalOptions(CLI::App& app)
{
    // Bound to an int, so each repetition of -v (or -q below) counts once, giving the -vv and -vvv
    // levels the help names.
    app.add_flag("-v,--verbose", options_.verbose,
                 "More of the library's log on standard error: info; -vv debug; -vvv trace. By default warnings "
                 "and errors show");
    app.add_flag("-q,--quiet", options_.quiet, "Less of the library's log: -q errors only; -qq nothing");
    app.add_option("--log-file", options_.logFolder, "Also write the library's log into FOLDER/kalog.log")
        ->type_name("FOLDER");
    app.add_flag("--json", options_.json,
                 "Answer with one JSON document on standard output; a failure prints {\"error\": {\"exit\": N, "
                 "\"message\": \"...\"}}");
}

Command* Context::addCommand(CLI::App& parent, const std::string& name, const std::string& description,
                             const std::vector<std::string>& examples, std::function<void()> action)
{
    // The shared pointer hands ownership to parent through add_subcommand. The raw pointer kept
    // here lives as long as parent and serves as the key of actions_.
    auto made = std::make_shared<Command>(description, name, parent);
    Command* command = made.get();
    parent.add_subcommand(std::move(made));
    // Each command gets its own copy of the global options, all bound to the same options_ fields,
    // so -v or --json is read when written after the command's name too.
    addGlobalOptions(*command);
    command->examples(examples);
    actions_[command] = std::move(action);
    return command;
}

void Context::addCameraOption(CLI::App& command)
{
    command.add_option("-c,--camera", options_.camera,
                       "The camera: index (as kavelo list shows), device node, serial number, USB location, "
                       "name or a unique prefix of it; may be left out when there is one camera")
        ->type_name("SELECTOR");
}

void Context::addCamerasOption(CLI::App& command)
{
    command.add_option("-c,--camera", options_.cameras,
                       "The camera: index (as kavelo list shows), device node, serial number, USB location, "
                       "name or a unique prefix of it; may be left out when there is one camera. Give it again "
                       "for several cameras at once, each streaming in a thread of its own")
        ->type_name("SELECTOR")
        ->allow_extra_args(false);
}

// Follows the first chosen subcommand at each level, from the root down. The deepest level with an
// entry in actions_ wins, and an empty function comes back if none has one.
std::function<void()> Context::chosenAction(const CLI::App& app) const
{
    std::function<void()> action;
    const CLI::App* current = &app;
    while (current != nullptr) {
        auto found = actions_.find(current);
        if (found != actions_.end())
            action = found->second;
        const auto chosen = current->get_subcommands();
        current = chosen.empty() ? nullptr : chosen.front();
    }
    return action;
}

void Context::start() const
{
    LogSettings::Apply(options_.verbose, options_.quiet, options_.logFolder);
}

std::unique_ptr<CameraSession> Context::openCamera() const
{
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    return std::make_unique<CameraSession>(CameraChoice::Choose(cameras, options_.camera));
}

std::vector<std::unique_ptr<CameraSession>> Context::openCameras() const
{
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    // With no -c, one empty selector goes to CameraChoice::Choose, the same one openCamera passes
    // when -c is left out.
    const std::vector<std::string> selectors = options_.cameras.empty() ? std::vector<std::string>{""} : options_.cameras;
    std::vector<const CameraEntry*> chosen;
    for (size_t i = 0; i < selectors.size(); ++i) {
        const CameraEntry& entry = CameraChoice::Choose(cameras, selectors[i]);
        // Cameras are compared by catalog index, so two different selectors for one camera (its
        // index and its serial number) clash. The error names both in their command-line order,
        // and no session exists yet.
        for (size_t j = 0; j < chosen.size(); ++j) {
            if (chosen[j]->index == entry.index)
                throw CommandError(kExitUsage, "-c " + selectors[j] + " and -c " + selectors[i] +
                                                   " choose the same camera, " + CameraCatalog::Describe(entry));
        }
        chosen.push_back(&entry);
    }
    std::vector<std::unique_ptr<CameraSession>> sessions;
    for (const CameraEntry* entry : chosen)
        sessions.push_back(std::make_unique<CameraSession>(*entry));
    return sessions;
}

int Context::fail(int exitStatus, const std::string& message, bool json) const
{
    // An empty message means the failure was already told; only the status comes back.
    if (message.empty())
        return exitStatus;
    Output::Error(message);
    if (json) {
        // Printing the error document can itself throw CommandError when the answer stream fails;
        // it is swallowed so the exit status is still returned.
        try {
            output_.printJson(JsonError(exitStatus, message));
        } catch (const CommandError&) {
            // The answer stream is gone too: the line on standard error stands.
        }
    }
    return exitStatus;
}

}  // namespace kavelo
