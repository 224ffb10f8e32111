/*
 * Opens the entry's camera for the session's lifetime: the constructor throws CommandError when
 * KvOpen fails, and the destructor closes it.
 */
#include "CameraSession.h"

#include <utility>

#include "CommandError.h"

namespace kavelo {

CameraSession::CameraSession(CameraEntry entry) : entry_(std::move(entry))
{
    if (KvOpen(entry_.camera) != 0)
        throw CommandError(kExitFailed, "cannot open camera " + CameraCatalog::Describe(entry_) +
                                            " (the reason is above); is it in use by another program?");
}

CameraSession::~CameraSession()
{
    KvClose(entry_.camera);
}

}  // namespace kavelo
