/*
 * Closes the owned descriptor at most once: close() sets it to -1 first, so the destructor then
 * skips it.
 */
#include "Descriptor.h"

#include <unistd.h>

namespace kavelo {

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Descriptor::close()
{
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

}  // namespace kavelo
