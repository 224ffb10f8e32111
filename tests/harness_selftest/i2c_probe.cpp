// Reads registers of an i2c chip with one combined transfer and prints them in hex; the harness
// self-test runs it as a separate process inside the simulated world.
//   kvtest_i2c_probe /dev/i2c-3 48 0010 4   ->   "de ad be ef"
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DEVNODE ADDRESS REGISTER COUNT (address and register in hex)\n", argv[0]);
        return 1;
    }
    const auto address = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 16));
    const auto reg = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 16));
    const auto count = static_cast<unsigned short>(std::strtoul(argv[4], nullptr, 10));

    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    unsigned char registerAddress[2] = {static_cast<unsigned char>(reg >> 8), static_cast<unsigned char>(reg)};
    std::vector<unsigned char> data(count);
    i2c_msg msgs[2] = {{address, 0, 2, registerAddress}, {address, I2C_M_RD, count, data.data()}};
    i2c_rdwr_ioctl_data transfer{msgs, 2};
    if (::ioctl(fd, I2C_RDWR, &transfer) < 0) {
        std::fprintf(stderr, "I2C_RDWR: %s\n", std::strerror(errno));
        ::close(fd);
        return 3;
    }
    ::close(fd);
    for (unsigned i = 0; i < count; ++i) {
        std::printf(i == 0 ? "%02x" : " %02x", data[i]);
    }
    std::printf("\n");
    return 0;
}
