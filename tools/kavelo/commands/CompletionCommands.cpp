#include "commands/CompletionCommands.h"

#include <string>

#include "CameraCatalog.h"
#include "CameraControls.h"
#include "common/CommandError.h"
#include "Names.h"
#include "PrintableText.h"
#include "program/CommandTree.h"
#include "program/CompletionScript.h"
#include "program/LogSettings.h"

namespace kavelo {

namespace {

// The USB port of every bridge waiting in program mode (1-2, as --bridge takes it), one a line.
std::string BridgeLocations()
{
    std::vector<cameraInfo> devices;
    std::string names;
    if (KvEnumerateCypressDevices(devices) >= 0)
        for (const cameraInfo& device : devices)
            names += device.locationPath.substr(device.locationPath.rfind('/') + 1) + "\n";
    return names;
}

// The formats of the open camera as --format takes them, one a line.
std::string FormatTexts(const CameraSession& session)
{
    std::vector<KvFormat> formats;
    std::string names;
    if (KvGetFormatList(session.camera(), formats) == 0)
        for (const KvFormat& f : formats)
            names += Names::ImageFormat(f.format) + ":" + std::to_string(f.width) + "x" + std::to_string(f.height) +
                     "@" + std::to_string(f.framerate) + "\n";
    return names;
}

// One name a line: the index of every camera found (its name after a tab, which fish shows), the
// waiting bridges' locations, or the controls or formats of the camera of -c. Without -c no camera
// is opened and the answer is empty; a failure is an empty answer too, and the library's log is
// off, so that nothing but names ever reaches the shell.
std::string Offered(const Context& context, const std::string& what)
{
    LogSettings::Apply(0, 2, "");
    std::string names;
    if (what == "cameras") {
        for (const CameraEntry& camera : CameraCatalog::Read())
            names += std::to_string(camera.index) + "\t" + Printable(camera.name) + "\n";
    } else if (what == "bridges") {
        names = BridgeLocations();
    } else if (!context.options().camera.empty()) {
        const auto session = context.openCamera();
        if (what == "formats")
            return FormatTexts(*session);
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
    Command* completion = context.addCommand(
        app, "completion", "Print the completion script of a shell (bash, zsh or fish)",
        {"source <(kavelo completion bash)", "kavelo completion fish > ~/.config/fish/completions/kavelo.fish"},
        [&app, &context] { context.output().print(CompletionScript::For(shell, CommandTree::Of(app))); });
    completion->details("Print the shell's completion script, made from the program's own commands: commands, "
                        "options, the values of an option that takes one of a set, paths, camera indexes after "
                        "-c (with their names in fish), the waiting bridges' ports after --bridge, the formats "
                        "of the chosen camera after capture --format, and after get and set the control names "
                        "of the camera chosen with -c on the line being completed (the script runs kavelo "
                        "__complete controls -c SELECTOR, which opens that camera only and prints one name a "
                        "line; without -c no camera is opened).  cmake --install puts the scripts into "
                        "share/bash-completion/completions/kavelo, share/zsh/site-functions/_kavelo and "
                        "share/fish/vendor_completions.d/kavelo.fish.  Elsewhere: source <(kavelo completion "
                        "bash) in ~/.bashrc.");
    completion->add_option("SHELL", shell, "The shell")->required()->check(CLI::IsMember({"bash", "zsh", "fish"}));

    static std::string what;
    CLI::App* names = context.addCommand(app, "__complete", "", {}, [&context] {
        std::string answer;
        try {
            answer = Offered(context, what);
        } catch (const CommandError&) {
            answer.clear();
        }
        context.output().print(answer);
    });
    names->group("");
    names->add_option("WHAT", what)->required()->check(CLI::IsMember({"cameras", "controls", "formats", "bridges"}));
    context.addCameraOption(*names);
}

}  // namespace kavelo
