/*
 * Parses the kernel's commands off the socket and writes its answers back. read() takes a 48-byte
 * header, then the OUT data, then any isochronous descriptors, which it drops, so the next read
 * starts on a header. answer() and answerUnlink() each fill a zeroed header with the reply code
 * and the command's seqnum. readAll() and writeAll() loop over short transfers and EINTR; end of
 * stream or any other error fails the call. After close(), fd_ is -1 and read() returns nothing.
 */
#include "UsbipLink.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every command and reply header is this size, whatever its kind; unused words stay zero.
constexpr std::size_t kHeaderSize = 48;
// Packet descriptors of an isochronous URB: offset, length, actual length, status.
constexpr std::size_t kIsoDescriptorSize = 16;
// Longer than any transfer this device is asked for: a length beyond it is not a command.
constexpr std::int32_t kLongestTransfer = 16 << 20;

// Reads the index-th 32-bit big-endian word; memcpy avoids an unaligned load from the byte buffer.
std::uint32_t Word(const std::uint8_t* bytes, int index)
{
    std::uint32_t value;
    std::memcpy(&value, bytes + 4 * index, 4);
    return ntohl(value);
}

void PutWord(std::uint8_t* bytes, int index, std::uint32_t value)
{
    value = htonl(value);
    std::memcpy(bytes + 4 * index, &value, 4);
}

}  // namespace

UsbipLink::UsbipLink(int fd) : fd_(fd) {}

UsbipLink::~UsbipLink()
{
    close();
}

void UsbipLink::close()
{
    // The guard lets close() run twice, as it does when the destructor follows an explicit close.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

bool UsbipLink::readAll(void* buffer, std::size_t size)
{
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::read(fd_, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 is the peer's end of stream and fails like an error, so a half-read header
        // is never returned.
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool UsbipLink::writeAll(const void* buffer, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE to the
        // process.
        const ssize_t put = ::send(fd_, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::optional<UsbipLink::Command> UsbipLink::read()
{
    if (fd_ < 0)
        return std::nullopt;
    std::uint8_t header[kHeaderSize];
    if (!readAll(header, sizeof header))
        return std::nullopt;
    Command command;
    command.command = Word(header, 0);
    command.seqnum = Word(header, 1);
    command.devid = Word(header, 2);
    command.direction = Word(header, 3);
    command.endpoint = Word(header, 4);
    // An unlink carries the seqnum of the URB to take back in word 5 and nothing after the header.
    if (command.command == kCmdUnlink) {
        command.unlinkSeqnum = Word(header, 5);
        return command;
    }
    if (command.command != kCmdSubmit) {
        std::fprintf(stderr, "usbip: command %u is not one vhci_hcd sends\n", command.command);
        return std::nullopt;
    }
    command.transferFlags = Word(header, 5);
    // Words 7 and 9 are not kept; the setup packet is the header's last 8 bytes.
    command.length = static_cast<std::int32_t>(Word(header, 6));
    command.packets = static_cast<std::int32_t>(Word(header, 8));
    std::memcpy(command.setup, header + 40, 8);
    // A length above 2^31 arrives negative after the cast and is rejected with the too-long ones.
    if (command.length < 0 || command.length > kLongestTransfer) {
        std::fprintf(stderr, "usbip: a transfer of %d bytes\n", command.length);
        return std::nullopt;
    }
    // IN commands carry no data; OUT commands carry exactly `length` bytes.
    if (command.direction != kDirIn && command.length > 0) {
        command.data.resize(static_cast<std::size_t>(command.length));
        if (!readAll(command.data.data(), command.data.size()))
            return std::nullopt;
    }
    // vhci_hcd sends -1 or 0 packets for a URB that is not isochronous.
    if (command.packets > 0) {
        // packets times 16 bytes; they are read and dropped only to keep the stream aligned.
        std::vector<std::uint8_t> descriptors(static_cast<std::size_t>(command.packets) * kIsoDescriptorSize);
        if (!readAll(descriptors.data(), descriptors.size()))
            return std::nullopt;
    }
    return command;
}

bool UsbipLink::answer(const Command& submitted, int status, const std::vector<std::uint8_t>& data)
{
    std::uint8_t header[kHeaderSize] = {};
    PutWord(header, 0, kRetSubmit);
    PutWord(header, 1, submitted.seqnum);
    PutWord(header, 5, static_cast<std::uint32_t>(status));
    const bool in = submitted.direction == kDirIn;
    // An OUT transfer that went through took all its bytes.
    const std::size_t actual = in ? data.size() : (status == 0 ? submitted.data.size() : 0);
    PutWord(header, 6, static_cast<std::uint32_t>(actual));
    // No packets: the URB is not isochronous (the kernel takes the count into the URB).
    PutWord(header, 8, 0);
    if (!writeAll(header, sizeof header))
        return false;
    // Only an IN answer with bytes sends a payload after the header; an OUT's data is never
    // echoed.
    return !in || data.empty() || writeAll(data.data(), data.size());
}

bool UsbipLink::answerUnlink(const Command& unlink, int status)
{
    std::uint8_t header[kHeaderSize] = {};
    PutWord(header, 0, kRetUnlink);
    PutWord(header, 1, unlink.seqnum);
    PutWord(header, 5, static_cast<std::uint32_t>(status));
    return writeAll(header, sizeof header);
}
