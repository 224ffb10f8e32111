/*
 * Keeps a fixed table of simulated boards, each with its device-tree compatible text and kernel
 * release, built once and looked up by Board value. installBoard writes a fixture into a Testbed
 * as the kernel would export it: the compatible file only for boards with a device tree, and the
 * release file with a trailing newline.
 */
#include "harness/BoardFixtures.h"

#include "harness/Testbed.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace kvtest {

namespace {

// Boards without a device tree never get this file written.
constexpr const char* kCompatiblePath = "/sys/firmware/devicetree/base/compatible";
constexpr const char* kOsReleasePath = "/proc/sys/kernel/osrelease";

// Joins compatible strings the way the kernel exports them: each one followed by a NUL.
std::string compatibleOf(std::initializer_list<const char*> strings)
{
    std::string text;
    for (const char* entry : strings) {
        text += entry;
        // std::string holds the NUL, so {"fsl,imx95-19x19-evk", "fsl,imx95"} becomes
        // "fsl,imx95-19x19-evk\0fsl,imx95\0", each entry terminated, including the last.
        text += '\0';
    }
    return text;
}

std::vector<BoardFixture> makeFixtures()
{
    // Each Board value appears once; the two PC entries have no device tree and an empty
    // compatible string.
    return {
        {Board::Imx95, "imx95", true, compatibleOf({"fsl,imx95-19x19-evk", "fsl,imx95"}), "6.6.36-lts-next-gc7a6b0c1e7d5"},
        {Board::Imx93, "imx93", true, compatibleOf({"fsl,imx93-11x11-evk", "fsl,imx93"}), "6.6.23-lts-next-g0d2ab0b2f0b2"},
        {Board::Imx8mMini, "imx8mm", true, compatibleOf({"fsl,imx8mm-evk", "fsl,imx8mm"}), "5.15.71+g2cbb3c5f0da0"},
        {Board::Imx8mPlus, "imx8mp", true, compatibleOf({"fsl,imx8mp-evk", "fsl,imx8mp"}), "6.1.55+g770c5fe2c1d1"},
        {Board::Imx8mQuad, "imx8mq", true, compatibleOf({"fsl,imx8mq-evk", "fsl,imx8mq"}), "5.10.72-lts-5.10.y+g1c3c1a3ef1d7"},
        {Board::RaspberryPi4, "rpi4", true, compatibleOf({"raspberrypi,4-model-b", "brcm,bcm2711"}), "6.6.31+rpt-rpi-v8"},
        {Board::RaspberryPi5, "rpi5", true, compatibleOf({"raspberrypi,5-model-b", "brcm,bcm2712"}), "6.6.31+rpt-rpi-2712"},
        {Board::BeagleYAi, "beagley_ai", true, compatibleOf({"beagle,am67a-beagley-ai", "ti,j722s"}), "6.1.83-ti-arm64-r63"},
        {Board::BeaglePlay, "beagleplay", true, compatibleOf({"beagle,am625-beagleplay", "ti,am625"}), "6.1.83-ti-arm64-r63"},
        {Board::TiJ721e, "j721e", true, compatibleOf({"ti,j721e-sk", "ti,j721e"}), "6.1.80-ti-g2e423244f8c0"},
        {Board::SynapticsSl2619, "sl2619", true, compatibleOf({"syna,sl2619-evk", "syna,sl2619"}), "5.15.140-g8a1d1b0c6e2f"},
        {Board::IntelIpu6Pc, "ipu6_pc", false, "", "6.8.0-45-generic"},
        {Board::PlainPc, "plain_pc", false, "", "6.5.0-35-generic"},
        {Board::NvidiaJetson, "jetson", true,
         compatibleOf({"nvidia,p3768-0000+p3767-0005", "nvidia,p3767-0005", "nvidia,tegra234"}), "5.15.136-tegra"},
        {Board::Imx6, "imx6", true, compatibleOf({"fsl,imx6q-sabresd", "fsl,imx6q"}), "6.1.55+gabf1c3f5a2b0"},
    };
}

}  // namespace

const std::vector<BoardFixture>& allBoardFixtures()
{
    // The function-local static is built on the first call, so references returned by boardFixture
    // stay valid for the rest of the program.
    static const std::vector<BoardFixture> fixtures = makeFixtures();
    return fixtures;
}

const BoardFixture& boardFixture(Board board)
{
    const auto& fixtures = allBoardFixtures();
    // This is a linear search that returns the first entry for the board.
    const auto found = std::find_if(fixtures.begin(), fixtures.end(),
                                    [board](const BoardFixture& fixture) { return fixture.board == board; });
    if (found == fixtures.end()) {
        // This is reached only for a Board value without a table entry.
        throw std::out_of_range("no fixture for this board");
    }
    return *found;
}

void writeCompatible(Testbed& bed, const std::string& compatible)
{
    bed.writeFile(kCompatiblePath, compatible);
}

void writeKernelRelease(Testbed& bed, const std::string& release)
{
    // The kernel ends osrelease with a newline, so the stored fixture value has none and it is
    // added here.
    bed.writeFile(kOsReleasePath, release + "\n");
}

void installBoard(Testbed& bed, const BoardFixture& fixture)
{
    // A fixture without a device tree writes only the kernel release.
    if (fixture.hasDeviceTree) {
        writeCompatible(bed, fixture.compatible);
    }
    writeKernelRelease(bed, fixture.kernelRelease);
}

void installBoard(Testbed& bed, Board board)
{
    installBoard(bed, boardFixture(board));
}

}  // namespace kvtest
