// The EZ-USB device library the FX3 download path talks to: opens the Cypress devices named by a
// configuration file, hands out handles by index and runs control transfers on them, over libusb.
//
// Configuration file (default "/etc/cyusb.conf"): one device kind per line, the vendor ID and
// the product ID as hexadecimal numbers (up to four digits, an optional "0x"), separated by white
// space and optionally followed by a description:
//
//     # FX3 boot loader
//     04b4 00f3 FX3 boot loader
//     04B4 0x4720 flash programmer
//
// Everything after a "#" is a comment; lines that do not start with two such numbers (section
// tags, descriptions) are ignored. Without the file the pairs are the three Cypress boot IDs
// 04b4:00f3, 04b4:4720 and 04b4:0053.
//
// Calls are serialised; two upgrades running at once still end each other's sessions, whose
// handles are then refused.
//
// Handles stay valid until the next close (or the open that replaces the session): a handle from
// an earlier session is refused by every call that takes one, and nothing is sent through it.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct libusb_context;
struct libusb_device_handle;

// One device opened by the library; an empty handle (session 0) stands for none.
struct CyUsbHandle {
    uint32_t session = 0;
    uint32_t index = 0;
    explicit operator bool() const { return session != 0; }
    bool operator==(const CyUsbHandle& other) const { return session == other.session && index == other.index; }
    bool operator!=(const CyUsbHandle& other) const { return !(*this == other); }
};

class CyUsbLibrary {
public:
    static constexpr int kErrorInit = -13;
    static constexpr int kErrorNoDevice = -19;

    explicit CyUsbLibrary(std::string configPath = "/etc/cyusb.conf");
    ~CyUsbLibrary();
    CyUsbLibrary(const CyUsbLibrary&) = delete;
    CyUsbLibrary& operator=(const CyUsbLibrary&) = delete;

    // Opens every attached device whose IDs the configuration lists (ending any earlier session);
    // the number opened, 0 when none (the session then holds nothing), kErrorInit when libusb
    // cannot start.
    int Open();
    // Opens the first device with this pair in the current session (starting one when none is
    // open); 1, kErrorInit or kErrorNoDevice. Handles already given out stay valid.
    int Open(uint16_t vendorId, uint16_t productId);
    CyUsbHandle GetHandle(int index) const;
    // The descriptor's IDs; -1 for a handle that is not valid.
    int GetVendor(CyUsbHandle handle) const;
    int GetProduct(CyUsbHandle handle) const;
    // The USB port text of the device ("1-1.4"); empty for a handle that is not valid.
    std::string GetPortText(CyUsbHandle handle) const;
    // Bytes transferred, or a negative libusb error (LIBUSB_ERROR_NO_DEVICE for a stale handle).
    int ControlTransfer(CyUsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, uint32_t timeoutMs);
    // Closes every handle and ends the USB context.
    void Close();

    // The vendor/product pairs of a configuration text.
    static std::vector<std::pair<uint16_t, uint16_t>> ParseConfig(std::istream& text);
    // The pairs in force: the configuration file's, or the three boot IDs without it.
    std::vector<std::pair<uint16_t, uint16_t>> DevicePairs() const;

private:
    struct Device;
    struct ContextDeleter {
        void operator()(libusb_context* context) const;
    };

    const Device* Find(CyUsbHandle handle) const;
    void CloseLocked();
    bool StartContext();
    int OpenMatching(const std::vector<std::pair<uint16_t, uint16_t>>& pairs, bool firstOnly);

    mutable std::mutex m_mutex;
    std::string m_configPath;
    std::unique_ptr<libusb_context, ContextDeleter> m_context;
    std::vector<std::unique_ptr<Device>> m_devices;
    uint32_t m_session = 0;
    uint32_t m_nextSession = 1;
};

// The process-wide library behind the calls below (the FX3 download path).
CyUsbLibrary& CyUsbInstance();

int cyusb_open();
int cyusb_open(uint16_t vendorId, uint16_t productId);
CyUsbHandle cyusb_gethandle(int index);
int cyusb_getvendor(CyUsbHandle handle);
int cyusb_getproduct(CyUsbHandle handle);
int cyusb_control_transfer(CyUsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length, uint32_t timeoutMs);
void cyusb_close();
