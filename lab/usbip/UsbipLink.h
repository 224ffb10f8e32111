// The host's side of a USB/IP connection as vhci_hcd speaks it, seen from the device: the URBs the
// kernel submits (USBIP_CMD_SUBMIT) and takes back (USBIP_CMD_UNLINK) come in; their answers
// (USBIP_RET_SUBMIT, USBIP_RET_UNLINK) go out. Every field is big-endian on the wire; a command
// is a 48-byte header, then an OUT transfer's data, then an isochronous URB's packet descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class UsbipLink {
public:
    static constexpr std::uint32_t kCmdSubmit = 1;
    static constexpr std::uint32_t kCmdUnlink = 2;
    static constexpr std::uint32_t kRetSubmit = 3;
    static constexpr std::uint32_t kRetUnlink = 4;
    static constexpr std::uint32_t kDirIn = 1;

    struct Command {
        std::uint32_t command = 0;
        std::uint32_t seqnum = 0;
        std::uint32_t devid = 0;
        std::uint32_t direction = 0;
        std::uint32_t endpoint = 0;
        // CMD_SUBMIT
        std::uint32_t transferFlags = 0;
        std::int32_t length = 0;
        std::int32_t packets = 0;
        std::uint8_t setup[8] = {};
        std::vector<std::uint8_t> data;  // an OUT transfer's bytes
        // CMD_UNLINK
        std::uint32_t unlinkSeqnum = 0;
    };

    // Takes the descriptor (closed when the link goes).
    explicit UsbipLink(int fd);
    ~UsbipLink();
    UsbipLink(const UsbipLink&) = delete;
    UsbipLink& operator=(const UsbipLink&) = delete;

    int fd() const { return fd_; }
    // The next command once it is all in; nothing when the kernel closed its end or sent what is
    // not a command (the reason on stderr).
    std::optional<Command> read();
    // Answers a submitted URB: `status` 0 or a negative errno (-EPIPE for a stall), an IN
    // transfer's bytes. False when the kernel's end is gone.
    bool answer(const Command& submitted, int status, const std::vector<std::uint8_t>& data = {});
    bool answerUnlink(const Command& unlink, int status);
    // Ends the connection: vhci_hcd takes the device off its port.
    void close();

private:
    bool readAll(void* buffer, std::size_t size);
    bool writeAll(const void* buffer, std::size_t size);

    int fd_;
};
