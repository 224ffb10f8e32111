/*
 * Implements firmware history, which lists the recorded firmware writes from FirmwareHistory as a
 * table or a JSON document, optionally narrowed to one device. Show builds a predicate with
 * Chooser, then passes each matching record to a Listing while FirmwareHistory::Each reads. Memory
 * is therefore bounded by one table block rather than by the whole history. Listing needs begin,
 * then any number of add calls, then end. In JSON mode begin prints the document head with the
 * history array left open, add prints each row after its separator, and end closes the array and
 * the object. On interrupt end is skipped, and unreadable files turn into a failing exit status
 * after the listing.
 */
#include "commands/HistoryCommands.h"

#include <functional>
#include <optional>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "camera/CameraChoice.h"
#include "common/CommandError.h"
#include "firmware/FirmwareHistory.h"
#include "output/JsonObject.h"
#include "PrintableText.h"
#include "output/TextTable.h"

namespace kavelo {

namespace {

bool IsIndex(const std::string& text)
{
    // Only non-empty, all-digit text counts as an index: "12" is one, while "" and "-1" are not.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string PortOf(const std::string& location)
{
    // Returns the part after the last slash, for example "1-2/1-2.3" gives "1-2.3"; text without a
    // slash is returned whole.
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

std::string FileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // Same rule for a file path: "/a/b/fw.bin" gives "fw.bin".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "written", "failed", "not_written", "did_not_end" or "running".
std::string ResultKey(const HistoryWrite& write)
{
    // A record with an end time uses its stored result, and an empty result counts as failed.
    // Without an end time, didNotEnd decides between did_not_end and running.
    if (!write.ended.empty())
        return write.result.empty() ? "failed" : write.result;
    return write.didNotEnd() ? "did_not_end" : "running";
}

std::string ResultText(const HistoryWrite& write)
{
    std::string key = ResultKey(write);
    // Underscores become spaces for the table, so "did_not_end" prints as "did not end".
    for (char& c : key) {
        if (c == '_')
            c = ' ';
    }
    return key;
}

// Whether a record names the device `selector` gives as it was written: its serial number, USB
// location or port, or node.
bool Names(const HistoryWrite& write, const std::string& selector)
{
    const HistoryDevice& device = write.device;
    // A field counts only when it was recorded non-empty, so a blank field never matches. A
    // location matches either whole or by its last path element, as PortOf gives it.
    return (!device.serial.empty() && device.serial == selector) ||
           (!device.location.empty() && (device.location == selector || PortOf(device.location) == selector)) ||
           (!device.node.empty() && device.node == selector);
}

// Which writes `selector` chooses: a device named as it was recorded (it may be gone or in program
// mode now), else a camera found now, as -c chooses it (an index always so). A first read of the
// history tells whether any record names it.
std::function<bool(const HistoryWrite&)> Chooser(const std::string& selector)
{
    // No selector keeps every record.
    if (selector.empty())
        return [](const HistoryWrite&) { return true; };
    // Index text skips the search of the records and goes straight to the camera chosen now.
    if (!IsIndex(selector)) {
        bool named = false;
        // The callback returns false at the first record that names the selector, which stops the
        // read there. named is therefore true only if some record matched.
        FirmwareHistory::Each([&named, &selector](const HistoryWrite& write) {
            named = Names(write, selector);
            return !named;
        });
        if (named)
            return [selector](const HistoryWrite& write) { return Names(write, selector); };
    }
    // Otherwise the selector is resolved against the cameras found now, as -c would resolve it,
    // and each record is compared with that camera's device through same.
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    const HistoryDevice device = HistoryDevice::Of(CameraChoice::Choose(cameras, selector));
    return [device](const HistoryWrite& write) { return write.device.same(device); };
}

rapidjson::Value WriteJson(const HistoryWrite& write, JsonObject::Allocator& allocator)
{
    // Empty strings in a record become JSON nulls rather than "".
    const auto text = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    JsonObject device(allocator);
    device.add("product", text(write.device.product))
        .add("serial", text(write.device.serial))
        .add("location", text(write.device.location))
        .add("node", text(write.device.node));
    JsonObject row(allocator);
    row.add("started", write.started)
        .add("ended", text(write.ended))
        .add("user", write.user)
        .add("pid", write.pid)
        .add("device", device.take())
        .add("road", write.road)
        .add("what", write.what)
        .add("target", write.target);
    // A write without an image gets an explicit null, so every row has the same keys.
    if (write.image) {
        JsonObject image(allocator);
        image.add("path", write.image->path)
            .add("size", static_cast<int64_t>(write.image->size))
            .add("sha256", write.image->sha256);
        row.add("image", image.take());
    } else {
        row.addNull("image");
    }
    row.add("version_before", write.versionBefore)
        .add("version_after", write.versionAfter)
        .add("result", ResultKey(write))
        .add("message", text(write.message));
    return row.take();
}

// An empty path becomes null in the head's "file" member.
std::optional<std::string> Named(const std::string& path)
{
    return path.empty() ? std::nullopt : std::optional<std::string>(path);
}

// One write of the JSON answer's list, indented as the whole document would be.
std::string JsonRow(const HistoryWrite& write)
{
    // The document exists only to own the allocator; row's nested values are allocated from it, so
    // it must outlive the writing below.
    rapidjson::Document document;
    const rapidjson::Value row = WriteJson(write, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    row.Accept(writer);
    // Every line, the first included, gets four more spaces, which places the row at the depth of
    // an element of the "history" array inside the top-level object that JsonHead opens.
    std::string text = "    ";
    for (const char* c = buffer.GetString(); *c != '\0'; ++c) {
        text += *c;
        if (*c == '\n')
            text += "    ";
    }
    return text;
}

// The answer's head: the file this user's writes go to, and every file read.
std::string JsonHead()
{
    // Built and written as a complete object, then reopened as text so that rows can follow it one
    // at a time.
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject head(allocator);
    head.add("file", Named(FirmwareHistory::Path()));
    rapidjson::Value files(rapidjson::kArrayType);
    for (const std::string& file : FirmwareHistory::Files())
        files.PushBack(rapidjson::Value(file.c_str(), static_cast<rapidjson::SizeType>(file.size()), allocator),
                       allocator);
    rapidjson::Value object = head.take();
    object.AddMember("files", files, allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    object.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    // Cuts from the last closing brace to the end, so the object stays open for the list.
    text.erase(text.find_last_of('}'));  // the object left open for the list
    // Drops the newlines left before the cut brace, so the history key follows the last member
    // directly.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // The output ends with `"history": [`, still open; end() supplies the closing bracket and
    // brace.
    return text + ",\n  \"history\": [";
}

// The listing, given out as the history is read: the JSON list a write at a time, the table a
// block of rows at a time (columns fit each block).
class Listing {
public:
    // The Listing keeps a reference to context, so context must outlive it.
    Listing(Context& context, const std::string& selector) : context_(context), selector_(selector) {}

    void add(const HistoryWrite& write)
    {
        // count_ counts every row in both modes; it decides the separator and the empty-history
        // message.
        ++count_;
        if (context_.json()) {
            // The first row follows the opening bracket on a new line, and each later row is
            // preceded by a comma.
            context_.output().print((count_ == 1 ? "\n" : ",\n") + JsonRow(write));
            return;
        }
        // What the file says is shown as printable text: it may hold any bytes a device gave.
        table_.addRow({Printable(write.startedText()), Printable(write.device.text()), Printable(write.what),
                       write.image ? Printable(FileName(write.image->path)) : "-",
                       Printable(write.versionBefore.value_or("-")), Printable(write.versionAfter.value_or("-")),
                       ResultText(write)});
        // rows_ counts the rows of the current block only. Each block of 1000 rows is printed and
        // dropped, so table memory stays bounded and column widths fit each block separately.
        if (++rows_ == kBlock)
            flush();
    }

    void begin()
    {
        if (context_.json()) {
            context_.output().print(JsonHead());
            context_.markAnswered();
        }
    }

    void end()
    {
        if (context_.json()) {
            // An empty history closes as `"history": []`; otherwise the closing bracket goes on
            // its own line after the last row.
            context_.output().print(count_ == 0 ? "]\n}\n" : "\n  ]\n}\n");
            return;
        }
        // Prints the last partial block before any empty-history message.
        flush();
        // The message names every history file read, joined by " or ", and mentions the device
        // only when a selector was given.
        if (count_ == 0) {
            std::string files;
            for (const std::string& file : FirmwareHistory::Files())
                files += (files.empty() ? "" : " or ") + file;
            context_.output().print("no firmware write recorded" +
                                    std::string(selector_.empty() ? "" : " of that device") + " in " + files + "\n");
        }
    }

private:
    static constexpr size_t kBlock = 1000;

    void flush()
    {
        // Nothing is pending, for example when the count is an exact multiple of the block size at
        // end().
        if (rows_ == 0)
            return;
        std::string text = table_.render();
        // count_ exceeds rows_ only after an earlier block went out. The first flush (1000 and
        // 1000) keeps the header, and the second (2000 and 1000) drops its first line.
        if (count_ > rows_)
            text.erase(0, text.find('\n') + 1);  // the header once, above the first block
        context_.output().print(text);
        // A fresh table resets the column widths for the next block.
        table_ = TextTable(Header());
        rows_ = 0;
    }

    static std::vector<std::string> Header()
    {
        return {"STARTED", "DEVICE", "WHAT", "IMAGE", "BEFORE", "AFTER", "RESULT"};
    }

    Context& context_;
    std::string selector_;
    TextTable table_{Header()};
    size_t rows_ = 0;
    size_t count_ = 0;
};

void Show(Context& context, const std::string& selector)
{
    // Chooser runs before begin(), so any error it raises comes before any output is printed.
    const std::function<bool(const HistoryWrite&)> chosen = Chooser(selector);
    Listing listing(context, selector);
    listing.begin();
    // The callback always returns true, so matching never stops the read early.
    const HistoryReport report = FirmwareHistory::Each([&listing, &chosen](const HistoryWrite& write) {
        if (chosen(write))
            listing.add(write);
        return true;
    });
    // Warnings about unreadable files or skipped lines are given before the listing is closed.
    FirmwareHistory::Warn(report);
    // Interrupted: the program ends with 130, the answer where it stopped.
    if (report.interrupted)
        return;
    // end() runs only after a full read, so the JSON document is closed only in that case.
    listing.end();
    // What could not be read was said; the status says the listing is not whole.
    if (!report.unreadable.empty())
        throw CommandError(kExitFailed, "");
}

}  // namespace

void AddFirmwareHistoryCommand(CLI::App& firmware, Context& context)
{
    // The selector is read from context.options() when the command runs, after parsing has filled
    // the camera option.
    Command* history = context.addCommand(
        firmware, "history",
        "List the firmware writes kavelo recorded on this machine, root's and this user's, newest last: when, which device, "
        "which image, the versions before and after, and how each ended (or that it did not end)",
        {"kavelo firmware history", "kavelo firmware history -c 1 --json"},
        [&context] { Show(context, context.options().camera); });
    history->details("Lists  the writes on record, oldest first, newest last: when, the device, what, the "
                     "image, the versions before and after, and how each ended, or that it did not end. Every "
                     "firmware, boot-data, product-information, erase and intrinsics write adds one JSON line "
                     "when it starts and one when it ends to firmware-history.jsonl, synced to the disk before "
                     "the program goes on: root's writes to the machine's history in /var/lib/kavelo "
                     "($KAVELO_SYSTEM_STATE_DIR; root's, group plugdev, 0750, made by the package's tmpfiles.d "
                     "entry or root's first write), every other user's to their own state folder "
                     "($KAVELO_STATE_DIR, else $XDG_STATE_HOME/kavelo, else ~/.local/state/kavelo), made 0700; "
                     "a folder not the user's own or not 0700 (not root's, or writable by others, for the "
                     "machine's), a link, or a FIFO or another user's file there is refused. Every reader (the "
                     "listing, the plans, the guards) reads the machine's history and the user's own as one "
                     "list by the time each write started. A history file of 4 MiB is renamed "
                     "firmware-history.jsonl.1 by the next write's start, once however many writers start at "
                     "once; readers read it before the file. The listing reads a line at a time in bounded "
                     "memory, goes out as it is read, and ends at once on SIGINT or SIGTERM; a write's plan and "
                     "guards read the last 4 MiB of each history. Lines that are no record (or longer than "
                     "16384 bytes) are skipped, in one warning per file with their number.  A history that "
                     "cannot be read gives a warning naming it and why, and the listing then ends with status "
                     "1. A history that cannot be written gives one warning and never stops a write. When the "
                     "last write of a device did not end, the next write's plan says so and names its image, "
                     "and the same command finishes it (also where the device already reads the image's "
                     "version). While the history holds a program-mode write that failed or did not end at a "
                     "location where a bridge now waits, a camera selector that is an index, or none, is "
                     "refused (status 4), naming the --bridge command that finishes it; serial numbers, "
                     "locations and nodes are never redirected. So is it while the last write of a camera on "
                     "any other road (MCU firmware, boot data, product information, the erase, intrinsics "
                     "write) failed or did not end and the camera is not listed at its location, until it is "
                     "back (a write recorded as not written holds nothing back). The advice of a failed write "
                     "names the camera by its serial number, else its USB port: never by an index or a "
                     "/dev/videoN a replug may renumber. No history line is left cut: a line a full disk takes "
                     "in part is cut off again, and a cut line at the file's end is cut off before the next "
                     "line goes in.");
    // The camera option supplies the selector; without it, Chooser keeps every record.
    context.addCameraOption(*history);
}

}  // namespace kavelo
