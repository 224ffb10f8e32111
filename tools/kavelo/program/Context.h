// What every command shares: the global options, the answer stream, the camera selector, and the
// table of command actions that main runs after parsing.
//
// A group of commands is one source pair with one function, e.g.
//     void AddFormatCommands(CLI::App& app, Context& context);
// that calls context.addCommand(...) for each command, and one line in main.cpp that calls it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "camera/CameraSession.h"
#include "output/Output.h"
#include "program/Command.h"

namespace kavelo {

struct GlobalOptions {
    int verbose = 0;
    int quiet = 0;
    std::string logFolder;
    bool json = false;
    std::string camera;  // -c/--camera
    std::vector<std::string> cameras;  // -c/--camera of a command that takes several
};

class Context {
public:
    explicit Context(Output& output) : output_(output) {}

    Output& output() { return output_; }
    const GlobalOptions& options() const { return options_; }
    bool json() const { return options_.json; }

    // The options every command takes (-v, -q, --log-file, --json) on `app` itself.
    void addGlobalOptions(CLI::App& app);
    // A command `name` of `parent` with the global options, its examples ("kavelo list --json"
    // lines) in its help, and the action main runs when it is chosen. Returns it for options and
    // details of its own.
    Command* addCommand(CLI::App& parent, const std::string& name, const std::string& description,
                        const std::vector<std::string>& examples, std::function<void()> action);
    // Adds -c/--camera to a command that works on one camera.
    void addCameraOption(CLI::App& command);
    // Adds -c/--camera, that may be given more than once, to a command that works on several cameras.
    void addCamerasOption(CLI::App& command);

    // The action of the deepest command chosen on the command line, or none.
    std::function<void()> chosenAction(const CLI::App& app) const;

    // Applies -v/-q/--log-file; before any other call of the library.
    void start() const;

    // Opens the camera of -c (or the only one). Throws CommandError.
    std::unique_ptr<CameraSession> openCamera() const;
    // Opens the cameras of every -c in their order (or the only one). Throws CommandError:
    // kExitUsage when two of them choose the same camera, before any is opened.
    std::vector<std::unique_ptr<CameraSession>> openCameras() const;

    // Prints a failure: one line on standard error, and in --json mode the error document on the
    // answer stream. Returns the exit status.
    int fail(int exitStatus, const std::string& message, bool json) const;

    // The command printed its whole answer, one document in --json mode: a signal that ends it
    // afterwards is said on standard error only, never as a second document.
    void markAnswered() { answered_ = true; }
    bool answered() const { return answered_; }

private:
    Output& output_;
    bool answered_ = false;
    GlobalOptions options_;
    std::map<const CLI::App*, std::function<void()>> actions_;
};

}  // namespace kavelo
