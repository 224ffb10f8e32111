/*
 * Picks one camera from the catalog's entries by trying a sequence of matchers built from the
 * selector. For a path the matchers are the device node, then the USB location; otherwise they are
 * index, serial number, USB port, exact name and case-insensitive name prefix. Choose applies them
 * in turn: the first one that matches exactly one camera returns it, one that matches several
 * stops with an Unclear error, and one that matches none hands on to the next.
 */
#include "CameraSelector.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "SelectError.h"

namespace kavelo {

namespace {

using Match = std::function<bool(const CameraEntry&)>;

std::string ListingOf(const std::vector<const CameraEntry*>& cameras)
{
    std::string text;
    for (const CameraEntry* camera : cameras)
        text += (text.empty() ? "" : ", ") + CameraCatalog::Describe(*camera);
    return text;
}

bool IsIndex(const std::string& text)
{
    // At most nine digits keeps atoi within int, since the largest, 999999999, is below
    // 2147483647. A longer run of digits is tried only as a serial number, port or name.
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether two paths lead to the same device node (the same device number, so a link such as
// /dev/v4l/by-id/... matches its node) or the same folder or file.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    // stat follows links, so a by-id link reaches its node; a path that cannot be stat'ed matches
    // nothing.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    // Two character devices match by the device they stand for (st_rdev); anything else matches by
    // device and inode.
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
        return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The USB port of a location path: "1-2" of "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2".
std::string PortOf(const std::string& location)
{
    // Without a slash, the whole text is taken as the port.
    const size_t slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::vector<Match> MatchesInOrder(const std::string& selector)
{
    // A path selector gets only these two matchers, so a path never falls back to an index or a
    // name.
    if (selector.find('/') != std::string::npos) {
        return {
            [selector](const CameraEntry& c) { return c.deviceNode == selector || SameFile(c.deviceNode, selector); },
            [selector](const CameraEntry& c) {
                return c.usbLocation && (*c.usbLocation == selector || SameFile(*c.usbLocation, selector));
            },
        };
    }
    std::vector<Match> matches;
    // Digits are an index first, and a serial number or a name when no camera has that index.
    if (IsIndex(selector)) {
        const int index = std::atoi(selector.c_str());
        matches.push_back([index](const CameraEntry& c) { return c.index == index; });
    }
    const std::vector<Match> byIdentity = {
        [selector](const CameraEntry& c) { return c.serialNumber && *c.serialNumber == selector; },
        [selector](const CameraEntry& c) { return c.usbLocation && PortOf(*c.usbLocation) == selector; },
        [selector](const CameraEntry& c) { return c.name == selector || c.displayName == selector; },
        [selector](const CameraEntry& c) { return StartsWithNoCase(c.name, selector); },
    };
    matches.insert(matches.end(), byIdentity.begin(), byIdentity.end());
    return matches;
}

}  // namespace

std::string CameraSelector::Listing(const std::vector<CameraEntry>& cameras)
{
    std::vector<const CameraEntry*> all;
    for (const CameraEntry& camera : cameras)
        all.push_back(&camera);
    return ListingOf(all);
}

const CameraEntry& CameraSelector::Choose(const std::vector<CameraEntry>& cameras, const std::string& selector,
                                          const Explain& explain)
{
    if (cameras.empty()) {
        if (explain)
            explain(selector, cameras);
        SelectError::RaiseNoCamera("no camera found: plug one in, and check that its video node may be opened");
    }
    // An empty selector is accepted only when exactly one camera is found.
    if (selector.empty()) {
        if (cameras.size() == 1)
            return cameras.front();
        SelectError::RaiseUnclear(std::to_string(cameras.size()) + " cameras found, choose one with -c: " +
                                      Listing(cameras));
    }
    // A matcher that finds nobody lets the next one try: with "0" and no camera at index 0, serial
    // numbers are compared next. One that finds two or more ends the search, even if a later
    // matcher would find a single camera.
    for (const Match& match : MatchesInOrder(selector)) {
        std::vector<const CameraEntry*> matching;
        for (const CameraEntry& camera : cameras) {
            if (match(camera))
                matching.push_back(&camera);
        }
        if (matching.size() == 1)
            return *matching.front();
        if (matching.size() > 1)
            SelectError::RaiseUnclear("camera \"" + selector + "\" is ambiguous, it matches " +
                                          ListingOf(matching) + ": give more of the name, or an index");
    }
    if (explain)
        explain(selector, cameras);
    SelectError::RaiseNoCamera("no camera matches \"" + selector + "\"; found: " + Listing(cameras));
}

}  // namespace kavelo
