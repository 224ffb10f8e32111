/*
 * Opens a camera for as long as a CameraSession lives and closes it through close() when the
 * session is destroyed. A camera another program is writing is refused first, then one the library
 * cannot open; both end in a CommandError with kExitFailed.
 */
#include "camera/CameraSession.h"

#include <string>
#include <utility>

#include "common/CommandError.h"
#include "output/LibraryReason.h"

namespace kavelo {

CameraSession::CameraSession(CameraEntry entry) : entry_(std::move(entry))
{
    // Asked first, so that the refusal is this one line rather than the library's beside it.
    std::string writer;
    // Only a return of 1 counts as being written; any other value goes on to open the camera.
    if (KvGetCameraWriter(entry_.camera, writer) == 1)
        throw CommandError(kExitFailed, "camera " + CameraCatalog::Describe(entry_) + " is being written by " + writer +
                                            ": try again when it ends");
    if (KvOpen(entry_.camera) != 0)
        throw CommandError(kExitFailed, "cannot open camera " + CameraCatalog::Describe(entry_) + " (" + LibraryReason::Last() +
                                            "); is it in use by another program?");
}

CameraSession::~CameraSession()
{
    close();
}

void CameraSession::close()
{
    if (open_)
        KvClose(entry_.camera);
    // Clearing the flag keeps a later call, such as the destructor's after an explicit close(),
    // from closing the camera again.
    open_ = false;
}

}  // namespace kavelo
