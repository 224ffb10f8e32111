/*
 * Runs the write of one record section through loader steps the caller supplies. The header and
 * image are held by reference and the two places as copies.
 */
#include "firmware/KvQAPUSectionFlash.h"

#include "firmware/FirmwareProgress.h"
#include "foundation/KvLogger.h"

KvQAPUSectionFlash::KvQAPUSectionFlash(const FirmwareHeader& header, KvQAPUSection::Place product,
                                       KvQAPUSection::Place calibration, const std::vector<uint8_t>& image,
                                       const char* productName)
    : header(header), product(product), calibration(calibration), image(image), productName(productName)
{
}

// Steps run strictly in this order, and any failure returns -1 at once with the later steps
// skipped. Only an erase failure gets a message here. Progress 0 is reported only after the erase,
// and 100 only after the loader is left.
int KvQAPUSectionFlash::Run(KV_FLASH_FW_TYPE type, bool fromImage, const Steps& steps, const Progress& progress) const
{
    KvQAPUSection section;
    if (!section.Select(type, fromImage, header, product, calibration))
        return -1;
    if (!KvQAPUSection::ImageHolds(image, section.offset, section.length))
        return -1;
    // A section that is not where the layout puts it is refused before the loader is entered.
    if (!steps.hasRegion(type))
        return -1;
    if (steps.enterLoader() != 0)
        return -1;
    if (steps.erase(type) != 0) {
        KvLogger::error("[{}][{}] {} Failed to clean {} data.", steps.function, __LINE__, productName, section.name);
        return -1;
    }
    ReportProgress(progress, 0);
    if (steps.write(section, progress) != 0)
        return -1;
    if (steps.leaveLoader() != 0)
        return -1;
    ReportProgress(progress, 100);
    return 0;
}
