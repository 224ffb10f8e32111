// The camera media graphs of the boards whose graph more than one kind of test needs: each
// function installs the graph in `board` (buses of its sensors included) and hands back the models
// of its nodes, so that a test can set more up on them or read what they received. The discovery
// fixtures (Board*.cpp, where each is defined) and the MIPI capture tests build on them.
#pragma once

#include <string>

#include "harness/BoardBuilder.h"

namespace kvtest {

// i.MX 95: two sensors, each behind a CSI-2 bridge and a formatter, on the ISI crossbar and four
// ISI pipes; stream-aware, with straight routes on bridges and formatters and the crossbar routing
// the first camera to pipe 0 and the second to pipe 3. The first sensor is "qapu 2-0048".
MediaGraph imx95Media(BoardBuilder& board, const std::string& secondSensor);
// i.MX 93: "qapu 1-0048" through the CSI-2 bridge and the crossbar to ISI pipe 0.
MediaGraph imx93Media(BoardBuilder& board, bool streams);
// i.MX 8M Mini, mainline "imx-media": `sensorName` through MIPI-CSIS and the CSI bridge.
MediaGraph imx8mMiniMedia(BoardBuilder& board, const std::string& sensorName);
// i.MX 8M Plus: "qapu 1-0048" through the MIPI CSI-2 receiver to ISI pipe 0.
MediaGraph imx8mPlusMedia(BoardBuilder& board);
// Raspberry Pi 4's Unicam receiver as /dev/media<index>: "qapu 10-0048" on the image node, and
// the embedded-data node.
MediaGraph raspberryPi4UnicamMedia(BoardBuilder& board, unsigned index);
// Raspberry Pi 5's camera front end: `sensorName` on the CSI-2 receiver, whose source pad 1 has an
// enabled link to channel 0 and, with `twoLinksOnPad1`, a second one to channel 1.
MediaGraph raspberryPi5Media(BoardBuilder& board, const std::string& sensorName, bool twoLinksOnPad1);
// BeaglePlay: `sensorName` behind the CSI-2 bridge and the TI CSI-2 RX shim with one context.
MediaGraph beaglePlayMedia(BoardBuilder& board, const std::string& sensorName);
// TI J721E's second receiver as /dev/media<index>: "qapu 6-0048" behind the CSI-2 bridge and the
// shim with two contexts, sub-devices numbered from `firstSubdev`; stream-aware, the bridge and
// the shim with a straight route.
MediaGraph j721eCameraMedia(BoardBuilder& board, unsigned index, unsigned firstSubdev);

}  // namespace kvtest
