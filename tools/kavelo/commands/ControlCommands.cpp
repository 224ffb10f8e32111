/*
 * Builds the control commands: controls with save, load and reset beneath it, and get and set
 * beside it. Each command opens the camera chosen with -c through the Context and reads its
 * controls into a CameraControls. It checks every value against those controls before anything is
 * written, then writes through CameraControls or ControlLoad and reads the values back. It prints
 * a text table or lines, or with --json a document whose "camera" and "controls" members come from
 * ControlsJson. The option values live in static variables, which CLI fills before it runs a
 * command's callback.
 */
#include "commands/ControlCommands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CameraControls.h"
#include "common/CommandError.h"
#include "program/CommandTree.h"
#include "camera/ControlDefaults.h"
#include "ControlFile.h"
#include "camera/ControlFileWriter.h"
#include "camera/ControlJson.h"
#include "camera/ControlLabels.h"
#include "common/ControlLoad.h"
#include "camera/EveryCamera.h"
#include "output/JsonObject.h"
#include "output/OutputPath.h"
#include "program/ControlAssignment.h"
#include "PrintableText.h"
#include "output/TextTable.h"

namespace kavelo {

namespace {

// One opened camera and its controls. controls is built from camera's handle, and members are
// destroyed in reverse order of declaration, so controls goes before the camera it reads.
struct Session {
    std::unique_ptr<CameraSession> camera;
    std::unique_ptr<CameraControls> controls;
};

// Opens the camera of -c through the context, which throws a CommandError when none matches, then
// reads its controls using the entry's makerCamera flag.
Session OpenControls(Context& context)
{
    Session session;
    session.camera = context.openCamera();
    session.controls = std::make_unique<CameraControls>(session.camera->camera(), session.camera->entry().makerCamera);
    return session;
}

// A control without a default shows "-" in the DEFAULT column rather than a number.
std::string Optional(const std::optional<int64_t>& number)
{
    return number ? std::to_string(*number) : "-";
}

// The value as the camera reads it, its label beside it, and marked when it lies outside the
// camera's own range for the control.
std::string Reading(const Control& control)
{
    const std::string shown = ControlLabels::Describe(control, control.value);
    return control.readsOutsideRange() ? shown + " (outside the range)" : shown;
}

// One row per control. ACCESS is read-write, read-only, or read-only followed by the mode control
// in brackets when a mode control makes it read-only now.
std::string ControlsText(const std::vector<const Control*>& controls)
{
    TextTable table({"NAME", "VALUE", "MIN", "MAX", "STEP", "DEFAULT", "ACCESS"});
    for (const Control* c : controls) {
        table.addRow({c->name, Reading(*c), std::to_string(c->minimum), std::to_string(c->maximum),
                      std::to_string(c->step), Optional(c->defaultValue),
                      !c->readOnly ? "read-write" : c->modeControl.empty() ? "read-only" : "read-only (" + c->modeControl + ")"});
    }
    return table.render();
}

// "Name: value" a line, the value's label beside it where it has one.
std::string ValuesText(const std::vector<const Control*>& controls)
{
    std::string text;
    for (const Control* c : controls)
        text += c->name + ": " + Reading(*c) + "\n";
    return text;
}

// The camera's index, name made printable, and device node, with every string allocated from the
// caller's document.
rapidjson::Value CameraJson(const CameraEntry& camera, JsonObject::Allocator& allocator)
{
    JsonObject identity(allocator);
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    return identity.take();
}

// {"camera": {...}, "controls": [...]} and any further members the caller adds.
rapidjson::Document ControlsJson(const CameraEntry& camera, const std::vector<const Control*>& controls)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const Control* c : controls)
        list.PushBack(ControlJson::Of(*c, allocator), allocator);
    // Both members are built with the document's own allocator, so they live as long as the
    // document. "camera" is added first, so it comes first in the output.
    document.AddMember("camera", CameraJson(camera, allocator), allocator);
    document.AddMember("controls", list, allocator);
    return document;
}

// Returned by value. All() takes pointers into this object, so a temporary from here has to
// outlive every use of those pointers.
CameraControls ControlsOf(const CameraSession& camera)
{
    return CameraControls(camera.camera(), camera.entry().makerCamera);
}

// Pointers into `controls`, which outlives them.
std::vector<const Control*> All(const CameraControls& controls)
{
    std::vector<const Control*> all;
    for (const Control& c : controls.all())
        all.push_back(&c);
    return all;
}

void Get(Context& context, const std::vector<std::string>& names)
{
    // require throws for an unknown name before anything is printed, so a bad name anywhere in the
    // list prints nothing. Names are kept in the order given, and a name given twice is shown
    // twice.
    const Session session = OpenControls(context);
    std::vector<const Control*> chosen;
    for (const std::string& name : names)
        chosen.push_back(&session.controls->require(name));
    if (context.json()) {
        context.output().printJson(ControlsJson(session.camera->entry(), chosen));
        return;
    }
    context.output().print(ValuesText(chosen));
}

// The values in the order given, judged whole before (ControlLoad::Judge), written and read back one
// after the other; the first refusal of the camera ends it, naming what was set before.
std::vector<Control> Apply(CameraControls& controls, const ControlLoad::Values& values)
{
    // Holds each control as read back after its write, so the values listed are the camera's, not
    // the requested ones.
    std::vector<Control> done;
    for (const auto& [name, value] : values) {
        try {
            done.push_back(controls.write(name, value));
        } catch (const CommandError& error) {
            // The values already written stay on the camera; only the message names them. For
            // example: "<error> (set before it: Exposure_Mode=0)". The exit status of the original
            // error is kept.
            std::string message = error.what();
            if (!done.empty()) {
                message += " (set before it:";
                for (const Control& c : done)
                    message += " " + c.name + "=" + std::to_string(c.value);
                message += ")";
            }
            throw CommandError(error.exitStatus(), message);
        }
    }
    return done;
}

// The values of the assignments, each judged alone in the order of the words (a malformed one, a
// control the camera lacks or one named before, a default the camera does not give, a value
// outside its range): the first fault is the command's, whatever follows it. A mode control may
// come again (switched to write what it governs, then switched back); any other control named
// twice would have its first value lost. `parsed` holds the
// assignments read before the first malformed one, `malformed` that one's refusal.
ControlLoad::Values JudgeInWordOrder(const CameraControls& controls, const std::vector<ControlAssignment>& parsed,
                                     const std::optional<CommandError>& malformed)
{
    ControlLoad::Values values;
    for (const ControlAssignment& assignment : parsed) {
        // require throws for a name the camera lacks, which ends the judging at this word.
        const Control& control = controls.require(assignment.name);
        // Compares the camera's own spelling of the names, so "brightness=1 Brightness=2" counts
        // as the same control twice. The check is a scan of the values so far, which are few.
        for (const auto& [name, value] : values)
            if (name == control.name && !controls.setsMode(control.name))
                throw CommandError(kExitUsage, control.name + " is set twice (" + name + "=" + std::to_string(value) +
                                                   " and " + assignment.name + "=" +
                                                   (assignment.value ? std::to_string(*assignment.value) : "default") +
                                                   "); nothing was written");
        // An assignment without a value asked for "default". ControlDefaults::Of gives the
        // camera's default or throws when the control has none.
        const int64_t value = assignment.value ? *assignment.value : ControlDefaults::Of(control);
        // Checked here, one word at a time, so a range fault in an earlier word wins over any
        // fault in a later one.
        CameraControls::CheckRange(control, value);
        values.emplace_back(control.name, value);
    }
    // Thrown only after every word before it has been judged, because it stands after them in word
    // order.
    if (malformed)
        throw *malformed;
    return values;
}

void Set(Context& context, const std::vector<std::string>& assignments)
{
    // The words are read before the camera is opened: a first word that is malformed needs no
    // camera. A default is the camera's.
    std::vector<ControlAssignment> parsed;
    std::optional<CommandError> malformed;
    // Parsing stops at the first malformed word. The words after it are never parsed, since that
    // word's error decides the status anyway.
    for (const std::string& assignment : assignments) {
        try {
            parsed.push_back(ControlAssignment::Parse(assignment));
        } catch (const CommandError& error) {
            malformed = error;
            break;
        }
    }
    // When the very first word is malformed, no other word can outrank it, so the command fails
    // without opening the camera.
    if (malformed && parsed.empty())
        throw *malformed;

    Session session = OpenControls(context);
    // Each word is judged alone first, then the list as a whole (a control read-only in the mode
    // an earlier assignment leaves). Only then is anything written, so a refused list leaves the
    // camera untouched.
    const ControlLoad::Values values = JudgeInWordOrder(*session.controls, parsed, malformed);
    ControlLoad::Judge(*session.controls, values, {"the assignments", "an assignment before it"});
    const std::vector<Control> done = Apply(*session.controls, values);
    // Pointers into done, which is not changed after this loop and lives until the end of the
    // function.
    std::vector<const Control*> shown;
    for (const Control& c : done)
        shown.push_back(&c);
    if (context.json()) {
        context.output().printJson(ControlsJson(session.camera->entry(), shown));
        return;
    }
    context.output().print(ValuesText(shown));
}

void Save(Context& context, const std::string& file)
{
    const int answerFd = context.output().answerDescriptor();
    // "-" means standard output. Normalising against the answer descriptor lets the path check
    // tell when a file would land where the answer is printed.
    const std::string path = OutputPath::Normal(file, answerFd);
    if (path == "-" && context.json())
        throw CommandError(kExitUsage, file + " writes the controls file to standard output: --json has no room there");
    // The path is checked before the camera is opened, so a bad path fails without touching the
    // camera.
    OutputPath::Check(path, answerFd);
    const Session session = OpenControls(context);
    // Splits the controls into those saved and those left out, each left-out one with its reason.
    // They are named on standard error before the file is written.
    const ControlFileWriter::Contents contents = ControlFileWriter::Choose(session.controls->all(), session.controls->unreadable());
    for (const ControlFileWriter::LeftOut& left : contents.leftOut)
        Output::Error("leaving out " + left.name + ": " + left.reason);
    ControlFileWriter::Write(path, ControlFileWriter::Text(session.camera->entry(), contents), answerFd);
    const std::string count = std::to_string(contents.saved.size());
    // With "-" the file text takes up standard output, so the summary goes to standard error and
    // nothing else is printed.
    if (path == "-") {
        Output::Error("saved " + count + " controls of " + CameraCatalog::Describe(session.camera->entry()) +
                      " to standard output");
        return;
    }
    if (context.json()) {
        rapidjson::Document document = ControlsJson(session.camera->entry(), contents.saved);
        auto& allocator = document.GetAllocator();
        document.AddMember("file", rapidjson::Value(path.c_str(), allocator), allocator);
        rapidjson::Value leftOut(rapidjson::kArrayType);
        for (const ControlFileWriter::LeftOut& left : contents.leftOut) {
            JsonObject entry(allocator);
            entry.add("name", left.name).add("reason", left.reason);
            leftOut.PushBack(entry.take(), allocator);
        }
        document.AddMember("left_out", leftOut, allocator);
        context.output().printJson(document);
        return;
    }
    std::string leftOut;
    for (const ControlFileWriter::LeftOut& left : contents.leftOut)
        leftOut += (leftOut.empty() ? "; left out " : ", ") + left.name;
    context.output().print("saved " + count + " controls of " + CameraCatalog::Describe(session.camera->entry()) +
                           " to " + path + leftOut + "\n");
}

// The file's values in the order they are applied: the controls that set a mode first, then the
// others, each group in the camera's order. With --force a control this camera lacks is left out.
std::vector<std::pair<std::string, int64_t>> LoadOrder(const CameraControls& controls, const ControlFile& file,
                                                       bool force, const std::string& path)
{
    // Keyed by Control pointer, so two names in the file that resolve to the same control, such as
    // "gain" and "Gain", are caught as a duplicate.
    std::vector<std::pair<const Control*, int64_t>> known;
    for (const auto& [name, value] : file.values()) {
        const Control* control = controls.find(name);
        // Without --force an unknown name refuses the whole file before any write, and the message
        // lists the names the camera does have.
        if (control == nullptr && !force)
            throw CommandError(kExitRefused, "refused " + path + ": this camera has no control \"" + name +
                                                 "\" (it has: " + controls.names() + "); --force leaves it out");
        if (control == nullptr) {
            Output::Error("leaving out " + name + ": this camera has no such control");
            continue;
        }
        for (const auto& [seen, earlier] : known)
            if (seen == control)
                throw CommandError(kExitRefused, "refused " + path + ": it holds " + control->name + " twice");
        known.emplace_back(control, value);
    }
    // The file's spellings are replaced by the camera's own names before ModesFirst reorders them.
    ControlLoad::Values values;
    for (const auto& [control, value] : known)
        values.emplace_back(control->name, value);
    return ControlLoad::ModesFirst(controls, values);
}

// A control the save left out as it read outside its range, which the load therefore leaves as
// the camera has it now: its name, its value now and why.
struct LeftAsIs {
    std::string name;
    int64_t value;
    std::string reason;
};

// The controls `file` names as left out by its save and does not hold, which the camera has: the
// load cannot put them back, and says so for each.
std::vector<LeftAsIs> LeftOutBySave(const CameraControls& controls, const ControlFile& file)
{
    // A name in the file's outside-range list is skipped when the camera lacks it, or when the
    // file holds a value for the same control anyway, because then that value is loaded.
    std::vector<LeftAsIs> left;
    for (const std::string& name : file.outsideRange()) {
        const Control* control = controls.find(name);
        const bool held = std::any_of(file.values().begin(), file.values().end(),
                                      [&](const auto& value) { return controls.find(value.first) == control; });
        if (control == nullptr || held)
            continue;
        left.push_back({control->name, control->value,
                        "the save read it outside its range " + std::to_string(control->minimum) + " to " +
                            std::to_string(control->maximum) + ", a value no load can write, and left it out"});
    }
    return left;
}

void Load(Context& context, const std::string& path, bool force)
{
    Session session = OpenControls(context);
    // The file is read and checked against this camera's entry (another product is refused unless
    // force) before anything is written.
    const ControlFile file = ControlFile::Read(path, session.camera->entry(), force);
    auto values = LoadOrder(*session.controls, file, force, path);
    // A reading outside the camera's own range, as saved, is kept as the camera has it.
    const ControlLoad::Values kept = ControlLoad::KeepReadings(*session.controls, values);
    // Judge and Apply run on the values after KeepReadings has looked at them, and Judge refuses
    // the file before any write.
    ControlLoad::Judge(*session.controls, values, {path, "the file"});
    const std::vector<Control> done = ControlLoad::Apply(*session.controls, values);
    std::vector<const Control*> shown;
    for (const Control& c : done)
        shown.push_back(&c);
    std::string keptText;
    // Each kept reading is checked against the camera after the load. A kept control is added to
    // shown after the applied ones, so it also appears in the output.
    for (const auto& [name, value] : kept) {
        // Apply read every control again: a value the load changed through a mode no longer holds.
        const Control& now = session.controls->require(name);
        // For example, a kept reading of 300 that reads 200 after the load means a mode change
        // altered it. The command then fails with kExitFailed and prints nothing.
        if (now.value != value)
            throw CommandError(kExitFailed, name + " reads " + std::to_string(now.value) + " after the load, not " +
                                                std::to_string(value) + " as " + path +
                                                " holds (a value outside the camera's range, which it does not take)");
        shown.push_back(&now);
        keptText += (keptText.empty() ? "" : ", ") + name + "=" + std::to_string(value);
    }
    // Read after the load: what each control left out reads now.
    const std::vector<LeftAsIs> leftAsIs = LeftOutBySave(*session.controls, file);
    if (context.json()) {
        rapidjson::Document document = ControlsJson(session.camera->entry(), shown);
        auto& allocator = document.GetAllocator();
        document.AddMember("file", rapidjson::Value(path.c_str(), allocator), allocator);
        rapidjson::Value left(rapidjson::kArrayType);
        for (const LeftAsIs& control : leftAsIs) {
            JsonObject entry(allocator);
            entry.add("name", control.name).add("value", control.value).add("reason", control.reason);
            left.PushBack(entry.take(), allocator);
        }
        document.AddMember("left_as_is", left, allocator);
        context.output().printJson(document);
        return;
    }
    // The count is done.size(), the controls written. Kept readings are named after it but not
    // counted.
    std::string text = "loaded " + std::to_string(done.size()) + " controls from " + path + " into " +
                       CameraCatalog::Describe(session.camera->entry()) +
                       (kept.empty() ? std::string()
                                     : "; kept " + keptText + " as the camera reads them, outside its ranges") +
                       "\n";
    for (const LeftAsIs& control : leftAsIs)
        text += "not loaded: " + control.name + " (" + control.reason + "); it stays " +
                std::to_string(control.value) + "\n";
    context.output().print(text);
}

// Every writable control to its default, the modes first, read back; a refusal halfway puts back
// what was written (ControlLoad::Apply).
void Reset(Context& context)
{
    Session session = OpenControls(context);
    // The plan holds the default of each control to write, in mode-first order, and the controls
    // kept with their reasons.
    const ControlDefaults::Plan plan = ControlDefaults::Reset(*session.controls);
    const std::vector<Control> done = ControlLoad::Apply(*session.controls, plan.values);
    std::vector<const Control*> shown;
    for (const Control& c : done)
        shown.push_back(&c);
    if (context.json()) {
        rapidjson::Document document = ControlsJson(session.camera->entry(), shown);
        auto& allocator = document.GetAllocator();
        rapidjson::Value kept(rapidjson::kArrayType);
        for (const ControlDefaults::Kept& k : plan.kept) {
            JsonObject entry(allocator);
            entry.add("name", k.name).add("reason", k.reason);
            kept.PushBack(entry.take(), allocator);
        }
        document.AddMember("kept", kept, allocator);
        context.output().printJson(document);
        return;
    }
    std::string text = "reset " + std::to_string(done.size()) + " controls of " +
                       CameraCatalog::Describe(session.camera->entry()) + " to their defaults";
    // For example: "; kept as they are: A (reason), B (reason)" after the count.
    for (size_t i = 0; i < plan.kept.size(); ++i)
        text += (i == 0 ? "; kept as they are: " : ", ") + plan.kept[i].name + " (" + plan.kept[i].reason + ")";
    context.output().print(text + "\n");
}

}  // namespace

// Every option is bound to a static variable, because the callbacks run after this function has
// returned. The callbacks capture context by reference, so it has to outlive the parsed app.
void AddControlCommands(CLI::App& app, Context& context)
{
    Command* controls = context.addCommand(
        app, "controls", "List every control of a camera (without -c, of every camera found): value with its label, range, default and "
        "whether it is read-only now",
        {"kavelo controls -c 0", "kavelo controls -c \"DRO Simulated\" --json", "kavelo controls"},
        [&context] {
            // EveryCamera::Print gets a text producer and a JSON producer, one call per camera.
            // The temporary CameraControls from ControlsOf lives until the end of the full
            // expression, so the pointers from All stay valid while the table or document is
            // built.
            EveryCamera::Print(context, {[](const CameraSession& camera) { return ControlsText(All(ControlsOf(camera))); },
                                         [](const CameraSession& camera) {
                                             return ControlsJson(camera.entry(), All(ControlsOf(camera)));
                                         }});
        });
    controls->details("Every control the camera answers (without -c, of every camera): name, value, minimum, "
                      "maximum, step, default, and whether it is read-only in the present mode (with the "
                      "control that sets the mode). A value that names a state shows its label beside it "
                      "(Exposure_Mode: 1 (automatic), also in get and set; with --json label and, where the "
                      "value counts one, unit).  The UVC controls of any USB camera (with White_Balance_Auto "
                      "and Exposure_Auto for the automatic modes), and the same controls of a generic camera "
                      "off USB where its video node has them; on the maker's cameras the ISP controls with the "
                      "names pykaveloctl shows, Throughput, Max_FPS, Trigger_mode and the eHDR controls where "
                      "the camera has them. On the maker's cameras the UVC controls take the prefix uvc..  "
                      "Names match without regard to case; _, - and space are the same character.");
    // Each command that opens a camera registers -c for itself, the parent and every subcommand.
    context.addCameraOption(*controls);

    static std::string savePath;
    Command* save = context.addCommand(*controls, "save", "Save every writable control's value into a JSON file",
                                        {"kavelo controls save -c 1 dro.json"},
                                        [&context] { Save(context, savePath); });
    save->details("Writes the camera's identity and every writable control's value into FILE (JSON). A control "
                  "the camera reads outside its own range, which no load could set back, is left out and named "
                  "on standard error (\"outside_range\" in the file names it). FILE is replaced whole through a "
                  "new file beside it, or left as it was when that cannot be written (a full disk, status 1).");
    save->add_option("FILE", savePath, "The file to write, or - for standard output")->required();
    context.addCameraOption(*save);

    static std::string loadPath;
    // Starts false. A flag that is absent leaves it false.
    static bool force = false;
    Command* load = context.addCommand(
        *controls, "load", "Set the controls a file of kavelo controls save holds (modes first), and read them back; a file "
        "leaving a control read-only is refused unwritten, and a failure halfway puts back what was written",
        {"kavelo controls load -c 1 dro.json", "kavelo controls load -c 1 other.json --force"},
        [&context] { Load(context, loadPath, force); });
    load->details("Sets the controls of FILE, the mode controls first, and reads them back. Refused (status 4) "
                  "before the camera is written: a missing file or a folder, a file longer than 1 MiB, one cut "
                  "short or of another format, one saved from another product (unless --force), a control the "
                  "camera lacks (--force leaves it out), a value outside its range, and a control read-only in "
                  "the mode the file leaves (the mode it sets, or the camera's present one). When the camera "
                  "refuses a write halfway, or a value read back is not the one loaded, what was already "
                  "written is put back (in reverse order, the mode controls last) and the status is 1, saying "
                  "what was put back and what could not be. A value outside its range that the camera reads now "
                  "is kept as it is, not written, and named; so a saved file loads back. A control the save "
                  "left out for a reading outside its range is named with why it was not put back and what it "
                  "reads now (\"not loaded: ...\").");
    load->add_option("FILE", loadPath, "The file to read (at most 1 MiB), or - for standard input")->required();
    load->add_flag("--force", force, "Load a file saved from another product too; a control the camera lacks is "
                                     "left out");
    context.addCameraOption(*load);

    Command* reset = context.addCommand(
        *controls, "reset", "Set every writable control to the default the camera gives, the mode controls first, and "
        "read them back; a failure halfway puts back what was written",
        {"kavelo controls reset -c 1", "kavelo controls reset -c 0 --json"}, [&context] { Reset(context); });
    reset->details("Sets every writable control to the default the camera gives, the mode controls first, reads "
                   "them back and puts back what was written when a write fails halfway (status 1), as controls "
                   "load does. The controls without a default, and those read-only in the modes the defaults "
                   "leave, are kept as they are and named.");
    context.addCameraOption(*reset);

    static std::vector<std::string> names;
    Command* get = context.addCommand(app, "get", "Print the values of the controls named",
                                       {"kavelo get -c 1 Exposure_Time Exposure_Mode", "kavelo get brightness --json"},
                                       [&context] { Get(context, names); });
    get->details("The values of the controls named. Names match without regard to case; _, - and space are the "
                 "same character.");
    // CLI runs the ControlNames check on the words before the callback.
    get->add_option("NAME", names, "Control names (case and _ - space do not matter)")
        ->required()
        ->check(CommandTree::ControlNames());
    context.addCameraOption(*get);

    static std::vector<std::string> assignments;
    Command* set = context.addCommand(
        app, "set", "Set controls in the order given, reading each back; the whole list is judged first (ranges, a control "
        "read-only in the mode set before it: nothing written), then it stops at the first refusal or value that did not take",
        {"kavelo set -c 1 Exposure_Mode=0 Exposure_Time=10000", "kavelo set uvc.brightness=5 --json",
         "kavelo set -c 1 Brightness=default"},
        [&context] { Set(context, assignments); });
    set->details("Checks every name and value first, in the order of the words, the first fault giving the "
                 "status (an unknown name, or a control other than a mode control named twice: status 2, "
                 "listing the known ones; no whole number: status 2; outside the range: status 4, naming it; a "
                 "control read-only when its turn comes, in the mode an assignment before it sets or the "
                 "camera's present one: status 4, naming the control that sets the mode); nothing is written "
                 "then.  NAME=default sets the default the camera gives (status 4 for a control without one). "
                 "Then it sets the values in the order given, reading each back, and stops at the first "
                 "refusal: the library's failure, or a value read back other than the one set (status 1, naming "
                 "the control, the value set and the value read). The controls set before it are named. A write "
                 "reads back that control and those whose mode it sets.");
    // The ControlAssignments check runs at parse time. Set parses every word again through
    // ControlAssignment::Parse, which gives the word-order refusal.
    set->add_option("NAME=VALUE", assignments, "Control names and whole-number values, or default for the camera's default")
        ->required()
        ->check(CommandTree::ControlAssignments());
    context.addCameraOption(*set);
}

}  // namespace kavelo
