// The boards the library knows, as their kernels describe them: the device tree's compatible
// strings ("/sys/firmware/devicetree/base/compatible", NUL-separated with no line end) and the
// kernel release ("/proc/sys/kernel/osrelease"). PCs have no device tree.
//
//   kvtest::installBoard(bed, kvtest::Board::Imx8mPlus);
#pragma once

#include <string>
#include <vector>

namespace kvtest {

class Testbed;

enum class Board {
    Imx95,
    Imx93,
    Imx8mMini,
    Imx8mPlus,
    Imx8mQuad,
    RaspberryPi4,
    RaspberryPi5,
    BeagleYAi,
    BeaglePlay,
    TiJ721e,
    SynapticsSl2619,
    IntelIpu6Pc,
    PlainPc,
    NvidiaJetson,
    Imx6,
};

struct BoardFixture {
    Board board;
    std::string name;           // for test names: "imx95", "rpi4", ...
    bool hasDeviceTree;         // false on PCs
    std::string compatible;     // exact file content, NUL characters included
    std::string kernelRelease;  // without the line end
};

const BoardFixture& boardFixture(Board board);
const std::vector<BoardFixture>& allBoardFixtures();

// Writes the board's compatible file (when it has a device tree) and kernel release into the bed.
void installBoard(Testbed& bed, Board board);
void installBoard(Testbed& bed, const BoardFixture& fixture);

// Writes only the compatible file, byte for byte.
void writeCompatible(Testbed& bed, const std::string& compatible);
// Writes the kernel release file with the line end the kernel adds.
void writeKernelRelease(Testbed& bed, const std::string& release);

}  // namespace kvtest
