/*
 * Gathers every platform's board cases into one list and installs a single case by writing its
 * device tree, then its kernel release, then running its build function, which adds the simulated
 * hardware.
 */
#include "harness/BoardMipiCase.h"

#include "harness/Testbed.h"

namespace kvtest {

void PrintTo(const MipiBoardCase& board, std::ostream* out)
{
    *out << board.name;
}

void installMipiBoard(Testbed& bed, const MipiBoardCase& board)
{
    installBoard(bed, board.board);
    writeKernelRelease(bed, board.kernelRelease);
    board.build(bed);
}

std::vector<MipiBoardCase> allMipiBoardCases()
{
    std::vector<MipiBoardCase> all;
    // Each entry is a function, and every call returns a fresh vector. Moving its cases out is
    // therefore harmless, and this list's order is the order of the result.
    for (auto cases : {imx95Boards, imx93Boards, imx8mMiniBoards, imx8mPlusBoards, imx8mQuadBoards,
                       raspberryPi4Boards, raspberryPi5Boards, beagleYAiBoards, beaglePlayBoards, tiJ721eBoards,
                       jetsonBoards, intelIpu6Boards, synapticsBoards, imx6Boards, plainPcBoards}) {
        for (MipiBoardCase& board : cases())
            all.push_back(std::move(board));
    }
    return all;
}

}  // namespace kvtest
