/*
 * Ties one planned firmware write to the firmware history. The constructor copies the plan's
 * device, road, kind, target, image and current version into the record. It also keeps the
 * device's last recorded write when that one has no end, and planText and finishes judge against
 * it. start and end pass the same record to FirmwareHistory::Start and End. Of and ImageOf build
 * records for writes made without a plan.
 */
#include "firmware/WriteRecord.h"

#include <filesystem>
#include <system_error>

#include "PrintableText.h"

namespace kavelo {

namespace {

std::string FileName(const std::string& path)
{
    // E.g. "/tmp/fw/a.img" gives "a.img"; a path with no slash is returned whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// camera_ only chooses between "camera" and "device" in planText's line.
WriteRecord::WriteRecord(const WritePlan& plan) : camera_(plan.camera.has_value())
{
    write_.device = plan.recorded;
    write_.road = plan.road;
    write_.what = plan.what;
    write_.target = plan.target;
    if (plan.image)
        write_.image = ImageOf(plan.image->path(), plan.image->bytes() ? plan.image->bytes()->size() : 0,
                               plan.image->sha256());
    write_.versionBefore = plan.versionNow;
    // The plan's lock is held: no other program writes the device now, so a start without an end
    // is a write that did not end.
    const std::optional<HistoryWrite> last = FirmwareHistory::LastOf(FirmwareHistory::Read(), write_.device);
    // A last write that ended leaves unended_ empty, and with it planText and finishes.
    if (last && last->ended.empty())
        unended_ = last;
}

std::string WriteRecord::planText() const
{
    if (!unended_)
        return "";
    const std::string image = unended_->image ? Printable(unended_->image->path) : "";
    std::string text = "history:  the last write of this " + std::string(camera_ ? "camera" : "device") + ", on " +
                       Printable(unended_->startedText()) + (image.empty() ? "" : " with " + FileName(image)) +
                       ", did not end";
    const bool sameImage = unended_->image && write_.image && unended_->image->sha256 == write_.image->sha256;
    if (!finishes())
        text += " (" + Printable(unended_->what) + ")";
    // An unended write without an image is finished only by one of its road and kind; a differing
    // recorded image is named for writing again.
    if (sameImage || (!unended_->image && finishes()))
        text += ": this write finishes it";
    else if (!image.empty())
        text += ": writing that image again finishes it (" + image + ")";
    return text + "\n";
}

bool WriteRecord::finishes() const
{
    // Road and kind must both match; images are not compared here.
    return unended_ && unended_->road == write_.road && unended_->what == write_.what;
}

void WriteRecord::start()
{
    FirmwareHistory::Start(write_);
}

void WriteRecord::end(const std::string& result, const std::string& message,
                      const std::optional<std::string>& versionAfter)
{
    FirmwareHistory::End(write_, result, message, versionAfter);
}

HistoryWrite WriteRecord::Of(const CameraEntry& camera, const std::string& road, const std::string& what,
                             const std::optional<HistoryImage>& image)
{
    HistoryWrite write;
    write.device = HistoryDevice::Of(camera);
    write.road = road;
    write.what = what;
    write.image = image;
    return write;
}

HistoryImage WriteRecord::ImageOf(const std::string& path, uint64_t size, const std::string& sha256)
{
    HistoryImage image;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // A path that cannot be made absolute is kept as given.
    image.path = ec ? path : absolute.lexically_normal().string();
    image.size = size;
    image.sha256 = sha256;
    return image;
}

}  // namespace kavelo
