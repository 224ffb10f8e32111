// A media-controller node "/dev/mediaN" (character device 250:N) serving a graph described with
// MediaTopology, answering like the kernel's media core:
//
//   MEDIA_IOC_DEVICE_INFO   driver, model, serial, bus info, media and driver version, hw revision
//   MEDIA_IOC_G_TOPOLOGY    the topology version and the numbers of entities, interfaces, pads and
//                           links; for every array pointer that is set, its entries. An array whose
//                           count is below the graph's number: ENOSPC, with what Linux leaves behind:
//                           the arrays before it (entities, interfaces, pads, links in that order)
//                           filled, as many entries of it as it holds, none of the arrays after it,
//                           and no version or count written back.
//                           queueTopology() swaps in another graph after the next G_TOPOLOGY answer
//                           (a graph that changes between a caller's two reads).
//   MEDIA_IOC_SETUP_LINK    the entities by id, the pads by index and the data link between them
//                           must exist, and only MEDIA_LNK_FL_ENABLED may change (an immutable link
//                           accepts only its own flags): else EINVAL. The link's flags change in the
//                           graph served from then on; linkSetups() lists every descriptor received.
//
// Everything else answers ENOTTY.
//
// Whole boards:
//
//   MediaTopology t;  ...describe the graph (see MediaTopology.h)...
//   auto media = kvtest::MediaNodeModel::install(bed, 0, t);   // /dev/media0, sysfs, every node
//   media->subdev("csidev-4ad30000.csi")->setRoutes({...});     // a SubdevModel per sub-device
//
// install() creates the media node (sysfs "/sys/devices/platform/kvtest-media.N/mediaN", also
// reachable as /sys/bus/media/devices/mediaN, with a "model" attribute) and a video4linux device
// with a "name" attribute holding the entity's name for every node the topology's interfaces name
// (so /sys/class/video4linux/<node>/name reads the entity name). Sub-device nodes get a SubdevModel
// with the entity's pads (a streams sub-device when `streams` is set; switch single ones with
// subdev(name)->setStreams()); other nodes get no model: attach one with bed.attach(node, model).
// An interface given without a node (.interface(type, major, minor)) creates nothing, for nodes
// the test adds itself.
#pragma once

#include "harness/DeviceModel.h"
#include "harness/MediaTopology.h"
#include "harness/SubdevModel.h"

#include <linux/version.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

// What MEDIA_IOC_DEVICE_INFO reports.
struct MediaNodeInfo {
    std::string driver = "kvtest-media";
    std::string model = "kvtest media device";
    std::string serial;
    std::string busInfo = "platform:kvtest-media";
    std::uint32_t mediaVersion = KERNEL_VERSION(6, 12, 0);
    std::uint32_t hwRevision = 0;
    std::uint32_t driverVersion = KERNEL_VERSION(6, 12, 0);
};

class MediaNodeModel : public DeviceModel {
public:
    static constexpr unsigned kMediaMajor = 250;

    using Info = MediaNodeInfo;

    explicit MediaNodeModel(MediaTopology::Snapshot topology, Info info = {});

    // The media node /dev/media<index>, its sysfs device and every node of the topology.
    static std::shared_ptr<MediaNodeModel> install(Testbed& bed, unsigned index, const MediaTopology& topology,
                                                   Info info = {}, bool streams = false);
    // Only the media node (with its sysfs device), for graphs whose nodes the test makes itself.
    static std::shared_ptr<MediaNodeModel> installNode(Testbed& bed, unsigned index, MediaTopology::Snapshot topology,
                                                       Info info = {});

    std::string devnode() const;
    // The model of the sub-device node of the entity `entityName` (install() only), or null.
    std::shared_ptr<SubdevModel> subdev(const std::string& entityName) const;

    void setInfo(const Info& info);
    void setTopology(const MediaTopology::Snapshot& topology);
    void queueTopology(const MediaTopology::Snapshot& topology);
    // The graph served now (with the link flags as set up).
    MediaTopology::Snapshot topology() const;
    std::vector<media_link_desc> linkSetups() const;
    // Flags of the link with this id in the graph served now; throws when there is none.
    std::uint32_t linkFlags(std::uint32_t linkId) const;

    std::string requestName(unsigned long code) const override;

protected:
    void handleIoctl(IoctlCall& call) override;

private:
    void deviceInfo(IoctlCall& call);
    void getTopology(IoctlCall& call);
    void setupLink(IoctlCall& call);
    const media_v2_pad* findPad(std::uint32_t entityId, std::uint16_t index) const;

    unsigned index_ = 0;
    Info info_;
    MediaTopology::Snapshot topology_;
    std::deque<MediaTopology::Snapshot> queued_;
    std::vector<media_link_desc> linkSetups_;
    std::map<std::string, std::shared_ptr<SubdevModel>> subdevs_;
};

}  // namespace kvtest
