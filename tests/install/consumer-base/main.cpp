// A program built against the installed base alone: it appends a record to a file of the folder it
// is given, reads the file back as an image, reads a missing one, and compares two versions. It
// prints what it got, one line each.
#include <kavelo-base/KvBaseFiles.h>
#include <kavelo-base/KvBaseThreadHandOff.h>
#include <kavelo-base/KvBaseVersion.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const int fd = KvOpenAppendFile(folder + "/records.log", 0600);
    if (fd < 0 || KvAppendRecord(fd, "one record\n") != 0)
        return 1;
    ::close(fd);
    std::vector<std::uint8_t> image;
    KvImageFileReason reason = KvImageFileReason::None;
    std::string problem;
    const bool read = KvReadImageFile(folder + "/records.log", 1024, image, reason, problem);
    kvbase::HandBack(image.data());
    std::printf("read %d %zu %s", read ? 1 : 0, image.size(), std::string(image.begin(), image.end()).c_str());
    KvReadImageFile(folder + "/missing.img", 1024, image, reason, problem);
    std::printf("missing %d %s\n", static_cast<int>(reason), problem.c_str());
    const auto numbers = kvbase::Version::OfFirmware("24.08.01.00");
    std::printf("order %d\n", numbers ? kvbase::Version::Compare(*numbers, {24, 7}) : -9);
    return 0;
}
