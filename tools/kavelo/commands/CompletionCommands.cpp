#include "commands/CompletionCommands.h"

#include <string>

#include "common/CameraCatalog.h"
#include "common/CameraControls.h"
#include "common/CommandError.h"
#include "program/CommandTree.h"
#include "program/CompletionScript.h"
#include "program/LogSettings.h"

namespace kavelo {

namespace {

// One name a line: the index of every camera found, or the controls of the camera of -c. Without
// -c no camera is opened and the answer is empty; a failure is an empty answer too, and the
// library's log is off, so that nothing but names ever reaches the shell.
std::string Names(const Context& context, const std::string& what)
{
    LogSettings::Apply(0, 2, "");
    std::string names;
    if (what == "cameras") {
        for (const CameraEntry& camera : CameraCatalog::Read())
            names += std::to_string(camera.index) + "\n";
    } else if (!context.options().camera.empty()) {
        const auto session = context.openCamera();
        const CameraControls controls(session->camera(), session->entry().makerCamera);
        for (const Control& control : controls.all())
            names += control.name + "\n";
    }
    return names;
}

}  // namespace

void AddCompletionCommands(CLI::App& app, Context& context)
{
    static std::string shell;
    CLI::App* completion = context.addCommand(
        app, "completion", "Print the completion script of a shell (bash, zsh or fish)",
        {"source <(kavelo completion bash)", "kavelo completion fish > ~/.config/fish/completions/kavelo.fish"},
        [&app, &context] { context.output().print(CompletionScript::For(shell, CommandTree::Of(app))); });
    completion->add_option("SHELL", shell, "The shell")->required()->check(CLI::IsMember({"bash", "zsh", "fish"}));

    static std::string what;
    CLI::App* names = context.addCommand(app, "__complete", "", {}, [&context] {
        std::string answer;
        try {
            answer = Names(context, what);
        } catch (const CommandError&) {
            answer.clear();
        }
        context.output().print(answer);
    });
    names->group("");
    names->add_option("WHAT", what)->required()->check(CLI::IsMember({"cameras", "controls"}));
    context.addCameraOption(*names);
}

}  // namespace kavelo
