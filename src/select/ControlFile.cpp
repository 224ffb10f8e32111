/*
 * Reads a controls file written by kavelo controls save and turns it into the control names and
 * values to load. ReadBounded reads the file whole, up to kMaxBytes, from a regular file or a FIFO
 * alike. Read parses it as JSON and checks its format and version. Unless forced, it also checks
 * that the file was saved from a camera of the same product type and name. It then keeps each
 * control's whole-number value in file order, along with the names listed under outside_range.
 */
#include "ControlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "SelectError.h"
#include "Descriptor.h"
#include "InputFile.h"
#include "Names.h"

namespace kavelo {

namespace {

std::string Reason(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

std::string Refusal(const std::string& path, const std::string& why)
{
    return "refused " + path + ": " + why;
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string TextOf(const rapidjson::Value* value)
{
    return value != nullptr && value->IsString() ? std::string(value->GetString(), value->GetStringLength())
                                                 : std::string();
}

}  // namespace

std::string ControlFile::ReadBounded(const std::string& path)
{
    // Not waiting for the writer of a FIFO to open it; its reads wait as usual.
    Descriptor file(InputFile::Open(path));
    struct stat status {};
    // A file that is not there or cannot be opened, and a folder, are refused as every command's
    // input file is.
    if (file.get() < 0)
        SelectError::RaiseRefused("cannot read " + Reason(path, errno));
    if (::fstat(file.get(), &status) != 0)
        SelectError::RaiseFailed("cannot read " + Reason(path, errno));
    // A folder is refused with the text of EISDIR, the same way as a missing file.
    if (S_ISDIR(status.st_mode))
        SelectError::RaiseRefused("cannot read " + Reason(path, EISDIR));
    const auto tooLong = [&path] {
        SelectError::RaiseRefused(Refusal(path, "it is longer than " + std::to_string(kMaxBytes) +
                                                     " bytes, which no controls file is"));
    };
    // Only a regular file's size is known before reading; other kinds are measured as they are
    // read below.
    if (S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) > kMaxBytes)
        tooLong();
    const int flags = ::fcntl(file.get(), F_GETFL);
    // Clearing O_NONBLOCK makes each read wait for data or end of file, instead of failing with
    // EAGAIN on a FIFO whose writer has not written yet.
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        SelectError::RaiseFailed("cannot read " + Reason(path, errno));
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            SelectError::RaiseFailed("cannot read " + Reason(path, errno));
        if (got == 0)
            return text;
        // Raises as soon as the total would pass kMaxBytes; a file of exactly kMaxBytes bytes is
        // accepted.
        if (text.size() + static_cast<std::size_t>(got) > kMaxBytes)
            tooLong();
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

ControlFile ControlFile::Read(const std::string& path, const CameraEntry& camera, bool force)
{
    const std::string text = ReadBounded(path);
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError())
        SelectError::RaiseRefused(Refusal(path, std::string("it is no whole JSON document (") +
                                                    rapidjson::GetParseError_En(document.GetParseError()) +
                                                    " at byte " + std::to_string(document.GetErrorOffset()) +
                                                    "); was it cut short?"));
    const rapidjson::Value* identity = Member(document, "camera");
    const rapidjson::Value* controls = Member(document, "controls");
    const rapidjson::Value* version = Member(document, "version");
    // A missing or wrongly typed format, version, camera or controls member gives the same
    // refusal; a version of the wrong number is told apart below.
    if (TextOf(Member(document, "format")) != kFormat || version == nullptr || !version->IsInt() ||
        identity == nullptr || !identity->IsObject() || controls == nullptr || !controls->IsObject())
        SelectError::RaiseRefused(Refusal(path, "it is no controls file of kavelo controls save"));
    if (version->GetInt() != kVersion)
        SelectError::RaiseRefused(Refusal(path, "its version " + std::to_string(version->GetInt()) +
                                                    " is not " + std::to_string(kVersion)));

    const std::string productType = TextOf(Member(*identity, "product_type"));
    const std::string name = TextOf(Member(*identity, "name"));
    // With force the identity is not compared at all; a missing name or product_type reads as an
    // empty text through TextOf.
    if (!force && (productType != Names::ProductType(camera.productType) || name != camera.name))
        SelectError::RaiseRefused(Refusal(path, "it was saved from " + name + " (product type " + productType +
                                                    "), not from a " + camera.name + " (product type " +
                                                    Names::ProductType(camera.productType) +
                                                    "); --force loads it anyway"));

    ControlFile file;
    for (auto it = controls->MemberBegin(); it != controls->MemberEnd(); ++it) {
        const std::string control(it->name.GetString(), it->name.GetStringLength());
        // One value that is not a 64-bit whole number refuses the whole file, so Read returns no
        // values at all.
        if (!it->value.IsInt64())
            SelectError::RaiseRefused(Refusal(path, "the value of " + control + " is no whole number"));
        file.values_.emplace_back(control, it->value.GetInt64());
    }
    // Only a note: a list that is not one of names says nothing.
    const rapidjson::Value* outside = Member(document, "outside_range");
    if (outside != nullptr && outside->IsArray()) {
        // Entries that are not strings are skipped.
        for (const rapidjson::Value& entry : outside->GetArray())
            if (entry.IsString())
                file.outsideRange_.emplace_back(entry.GetString(), entry.GetStringLength());
    }
    return file;
}

}  // namespace kavelo
