// The simulated boards of MIPI discovery: one fixture per supported platform (and per kernel
// release on either side of the thresholds that change discovery), each with the exact table of
// camera records that enumerating its MIPI CSI-2 cameras must give.
//
//   const MipiBoardCase& board = ...;
//   installBoard(bed, board.board);  writeKernelRelease(bed, board.kernelRelease);
//   board.build(bed);
//   ... enumerate, compare with board.cameras and board.result
#pragma once

#include "harness/BoardFixtures.h"

#include "KvTypes.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kvtest {

class Testbed;

// One camera record, field by field, in the order enumeration must give them.
struct ExpectedMipiCamera {
    std::int32_t index = 0;
    std::string videoNode;
    std::string cardName;
    std::string productName;
    KV_CAMERA_PRODUCT_TYPE productType = KVCAM_PRODUCT_TYPE_NONE_CAMERA;
    std::int32_t i2cBus = 0;
    std::string i2cNode;
    std::uint8_t i2cAddress = 0;
    std::string subdevNode;
    std::string mediaDevicePath;
    std::int32_t mediaDeviceType = 6;
    std::uint8_t activePathCount = 0;
    std::uint8_t activeRouteIndex = 0;
};

struct MipiBoardCase {
    std::string name;           // test name: "imx95_k6_6", ...
    Board board;                // device tree and the default kernel release
    std::string kernelRelease;  // the release this case runs
    std::function<void(Testbed&)> build;
    int result = 0;             // what the enumeration returns
    std::vector<ExpectedMipiCamera> cameras;
};

// gtest prints a case by its name.
void PrintTo(const MipiBoardCase& board, std::ostream* out);

// Installs the case's device tree, kernel release and hardware.
void installMipiBoard(Testbed& bed, const MipiBoardCase& board);

std::vector<MipiBoardCase> imx95Boards();
std::vector<MipiBoardCase> imx93Boards();
std::vector<MipiBoardCase> imx8mMiniBoards();
std::vector<MipiBoardCase> imx8mPlusBoards();
std::vector<MipiBoardCase> imx8mQuadBoards();
std::vector<MipiBoardCase> raspberryPi4Boards();
std::vector<MipiBoardCase> raspberryPi5Boards();
std::vector<MipiBoardCase> beagleYAiBoards();
std::vector<MipiBoardCase> beaglePlayBoards();
std::vector<MipiBoardCase> tiJ721eBoards();
std::vector<MipiBoardCase> jetsonBoards();
std::vector<MipiBoardCase> intelIpu6Boards();
std::vector<MipiBoardCase> synapticsBoards();
std::vector<MipiBoardCase> imx6Boards();
std::vector<MipiBoardCase> plainPcBoards();

// Every case above, in that order.
std::vector<MipiBoardCase> allMipiBoardCases();

}  // namespace kvtest
