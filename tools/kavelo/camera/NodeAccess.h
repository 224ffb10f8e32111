// Why the user cannot open a device node: the permission missing (read, write or both), the node's
// owner, group and mode, who the user is and in which groups, and what would give it (the udev
// rules file installed with the program for the USB bridges, the node's group, or root). Asked
// after an open has failed, so that a refusal names its cause rather than "in use".
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kavelo {

class NodeAccess {
public:
    // The explanation when the user lacks read or write permission on `node`, a device node of the
    // kinds the library opens (/dev/video*, /dev/v4l-subdev*, /dev/media*, /dev/i2c-*,
    // /dev/bus/usb/*); empty when the user has both, for any other path, and when the node cannot
    // be examined.
    static std::string Explain(const std::string& node);
    // The explanations for the nodes of `nodes` the user may not open, in their order.
    static std::vector<std::string> Denied(const std::vector<std::string>& nodes);
    // The /dev/video* nodes, in name order: discovery passes over a node it cannot open, so a
    // camera behind one the user may not open is not found at all.
    static std::vector<std::string> VideoNodes();
    // One warning line on standard error for each node of `nodes` the user may not open.
    static void Warn(const std::vector<std::string>& nodes);

    // The udev rules file's name, and where it lies: beside the program (installed tree) when it
    // is there, else where the build's install prefix puts it.
    static constexpr const char* kRulesName = "70-kavelo.rules";
    static std::string RulesPath();

private:
    static bool IsDeviceNode(const std::string& node);
    static std::string MissingPermission(const std::string& node);
    static std::string ModeText(const struct stat& status);
    static std::string UserName(uid_t uid);
    static std::string GroupName(gid_t gid);
    static std::vector<gid_t> UserGroups();
    static std::string Remedy(const std::string& node, const struct stat& status);
};

}  // namespace kavelo
