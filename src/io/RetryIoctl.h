// The ioctl call of the V4L2 and media code: a call that a signal interrupted is made again.
#pragma once

// ::ioctl(fd, request, argument), repeated while it fails with EINTR; its result and errno.
int RetryIoctl(int fd, unsigned long request, void* argument);
