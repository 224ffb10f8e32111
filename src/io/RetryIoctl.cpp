/*
 * Issues an ioctl again, with the same argument, whenever a signal interrupts it before it
 * completes.
 */
#include "io/RetryIoctl.h"

#include <sys/ioctl.h>

#include <cerrno>

int RetryIoctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}
