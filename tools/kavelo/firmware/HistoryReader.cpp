/*
 * Reads the parts line by line through one 64 KiB buffer, turns each start record into a write
 * kept in a window, and completes that write when its end record comes. line() walks the parts in
 * the order add() gave them and positions each once, through startPart, on first use. take()
 * parses one line and records in pending_ the start's number among all starts read, so that a
 * write's index in window_ is that number minus first_. next() keeps reading until the oldest
 * write has ended or the window holds more than kWindow writes, then hands the oldest out.
 */
#include "firmware/HistoryReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <rapidjson/document.h>

#include "program/Signals.h"

namespace kavelo {

namespace {

// A missing key, a value that is no string, or an `object` that is no object all give an empty
// string, so an empty value reads the same as an absent one.
std::string Member(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject())
        return "";
    const auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsString() ? found->value.GetString() : "";
}

// Empty counts as absent here.
std::optional<std::string> Optional(const rapidjson::Value& object, const char* key)
{
    const std::string text = Member(object, key);
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

const rapidjson::Value* Object(const rapidjson::Value& object, const char* key)
{
    const auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsObject() ? &found->value : nullptr;
}

// Only the fields a start record carries; take() adds the end's fields when the end arrives.
HistoryWrite FromStart(const rapidjson::Value& record)
{
    HistoryWrite write;
    write.id = Member(record, "id");
    write.started = Member(record, "time");
    write.user = Member(record, "user");
    const auto pid = record.FindMember("pid");
    // A pid that is absent or not an int64 leaves the field at its default.
    if (pid != record.MemberEnd() && pid->value.IsInt64())
        write.pid = pid->value.GetInt64();
    if (const rapidjson::Value* device = Object(record, "device")) {
        write.device.product = Member(*device, "product");
        write.device.serial = Member(*device, "serial");
        write.device.location = Member(*device, "location");
        write.device.node = Member(*device, "node");
    }
    write.road = Member(record, "road");
    write.what = Member(record, "what");
    write.target = Optional(record, "target");
    // `image` stays unset when the record has no image object.
    if (const rapidjson::Value* image = Object(record, "image")) {
        HistoryImage shown;
        shown.path = Member(*image, "path");
        shown.sha256 = Member(*image, "sha256");
        const auto size = image->FindMember("size");
        if (size != image->MemberEnd() && size->value.IsUint64())
            shown.size = size->value.GetUint64();
        write.image = shown;
    }
    write.versionBefore = Optional(record, "version_before");
    return write;
}

}  // namespace

void HistoryReader::add(const std::string& path, std::unique_ptr<Descriptor> file, off_t from)
{
    Part part;
    part.path = path;
    part.file = std::move(file);
    part.from = from;
    parts_.push_back(std::move(part));
}

std::vector<std::pair<std::string, size_t>> HistoryReader::skipped() const
{
    std::vector<std::pair<std::string, size_t>> counts;
    for (const Part& part : parts_) {
        if (part.skipped > 0)
            counts.emplace_back(part.path, part.skipped);
    }
    return counts;
}

void HistoryReader::startPart()
{
    Part& part = parts_[part_];
    started_ = true;
    at_ = end_ = 0;
    dropFirst_ = false;
    // With no offset the descriptor is read from wherever it already stands.
    if (part.from <= 0)
        return;
    // A line starts at `from` when the byte before it ends one.
    char before = 0;
    // A failed pread also marks the first line as partial. For example, with from = 100 and byte
    // 99 being 'x', everything up to the first newline is dropped.
    dropFirst_ = ::pread(part.file->get(), &before, 1, part.from - 1) != 1 || before != '\n';
    // When the seek fails nothing is dropped, since reading then goes on from the descriptor's
    // current place.
    if (::lseek(part.file->get(), part.from, SEEK_SET) < 0)
        dropFirst_ = false;
}

// More bytes of the current part; false at its end (or on a failure, or a signal).
bool HistoryReader::fill()
{
    if (Signals::Interrupted()) {
        interrupted_ = true;
        return false;
    }
    for (;;) {
        // End of file and any error other than EINTR both end the part, with end_ set to 0.
        const ssize_t got = ::read(parts_[part_].file->get(), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) {
            if (Signals::Interrupted()) {
                interrupted_ = true;
                return false;
            }
            continue;
        }
        at_ = 0;
        end_ = got > 0 ? static_cast<size_t>(got) : 0;
        return got > 0;
    }
}

// The next line whole and no longer than kLongestLine, without its newline; false when every part
// is read. A line the bound cuts is counted and dropped as it goes, never kept whole.
bool HistoryReader::line(std::string& text)
{
    text.clear();
    bool tooLong = false;
    while (part_ < parts_.size() && !interrupted_) {
        if (!started_)
            startPart();
        if (at_ == end_ && !fill()) {
            if (interrupted_)
                return false;
            // The part's last line, when it has no newline.
            const bool last = !text.empty() || tooLong;
            // A cut last line is counted, unless it is the partial first line, which is never
            // counted.
            if (tooLong && !dropFirst_)
                ++parts_[part_].skipped;
            ++part_;
            started_ = false;
            // part_ has already moved on when this line is returned, which is why take() looks
            // back one part.
            if (last && !tooLong && !dropFirst_)
                return true;
            text.clear();
            tooLong = false;
            continue;
        }
        const char* from = buffer_.data() + at_;
        const void* newline = std::memchr(from, '\n', end_ - at_);
        const size_t length = newline ? static_cast<const char*>(newline) - from : end_ - at_;
        // Once a line passes 16384 bytes it is cleared, and later pieces are thrown away until its
        // newline. A 20000-byte line is therefore never held whole, even when it spans several
        // fills.
        if (!tooLong && text.size() + length <= kLongestLine)
            text.append(from, length);
        else {
            tooLong = true;
            text.clear();
        }
        at_ += length + (newline ? 1 : 0);
        if (!newline)
            continue;
        // The partial first line is dropped without being counted, even when it is too long.
        if (dropFirst_) {
            dropFirst_ = false;
            text.clear();
            tooLong = false;
            continue;
        }
        if (!tooLong)
            return true;
        ++parts_[part_].skipped;
        tooLong = false;
    }
    return false;
}

void HistoryReader::take(const std::string& text)
{
    // Blank lines are neither parsed nor counted.
    if (text.find_first_not_of(" \t\r") == std::string::npos)
        return;
    // The part the line came from: the one being read, or the one just finished.
    Part& part = parts_[part_ < parts_.size() && started_ ? part_ : part_ - 1];
    rapidjson::Document record;
    if (record.Parse(text.c_str(), text.size()).HasParseError() || !record.IsObject() ||
        !record.HasMember("event") || !record["event"].IsString()) {
        ++part.skipped;
        return;
    }
    const std::string event = Member(record, "event");
    const std::string id = Member(record, "id");
    // Records with another event or no id are valid lines and are not counted as skipped.
    if (id.empty() || (event != "start" && event != "end"))
        return;  // a kind of line this program does not write: left alone
    if (event == "start") {
        // A second start with the same id overwrites the entry, so a later end pairs with the
        // newer start.
        pending_[id] = first_ + window_.size();
        window_.push_back(FromStart(record));
        return;
    }
    const auto found = pending_.find(id);
    if (found == pending_.end())
        return;  // its start is older than what was read
    // The entry's number minus first_ is the write's index in the window.
    HistoryWrite& write = window_[found->second - first_];
    write.ended = Member(record, "time");
    write.result = Member(record, "result");
    write.message = Member(record, "message");
    write.versionAfter = Optional(record, "version_after");
    pending_.erase(found);
}

bool HistoryReader::next(HistoryWrite& write)
{
    std::string text;
    // When the oldest write's end has not come within kWindow more writes, it is handed out with
    // `ended` empty. For example, a window holding 1025 writes stops waiting.
    while (window_.empty() || (window_.front().ended.empty() && window_.size() <= kWindow)) {
        if (!line(text))
            break;
        take(text);
    }
    if (interrupted_ || window_.empty())
        return false;
    write = std::move(window_.front());
    window_.pop_front();
    const auto found = pending_.find(write.id);
    // The entry is erased only if it still names this write; a newer start with the same id keeps
    // its own entry.
    if (found != pending_.end() && found->second == first_)
        pending_.erase(found);
    // Moving first_ on keeps every remaining entry's number minus first_ equal to its new index.
    ++first_;
    return true;
}

}  // namespace kavelo
