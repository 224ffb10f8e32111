// Result of the FX20 image builder's loading, building and extracting operations.
#pragma once

enum KvFX20BuildResult : int {
    Success = 0,
    FpgaFileNotFound = 1,
    FpgaFileReadError = 2,
    FpgaFileTooLarge = 3,
    FpgaFileInvalid = 4,
    Fx20FileNotFound = 5,
    Fx20FileReadError = 6,
    Fx20FileTooLarge = 7,
    Fx20FileInvalid = 8,
    Fx20HexParseError = 9,
    OutputWriteError = 10,
    ImageFileNotFound = 11,
    ImageFileReadError = 12,
    ImageFileInvalid = 13,
    ImageCrcMismatch = 14,
    MemoryAllocationError = 15,
};
