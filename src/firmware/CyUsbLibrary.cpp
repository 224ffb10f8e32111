/*
 * Keeps one libusb context and a list of opened USB devices, behind the cyusb_ functions, which
 * all go to one process-wide instance. Open finds devices matching vendor and product pairs, taken
 * from a configuration file or from the built-in boot loader IDs, and opens each one. A handle
 * pairs a session number with an index into the device list, so Find refuses a handle made before
 * a close or reopen. Every public method takes m_mutex; CloseLocked, StartContext, OpenMatching
 * and Find rely on the caller holding it.
 */
#include "firmware/CyUsbLibrary.h"

#include <libusb.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "firmware/BridgeUsbIds.h"
#include "firmware/UsbPortText.h"

struct CyUsbLibrary::Device {
    struct HandleCloser {
        void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
    };
    std::unique_ptr<libusb_device_handle, HandleCloser> handle;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The port is part of a device's identity, so two devices with the same IDs on different ports
    // get separate entries.
    std::string portText;
};

namespace {

constexpr uint16_t kCypressVendor = 0x04B4;

// Accepts one to four hex digits with an optional 0x or 0X prefix, so "0x04b4" gives 1204. A bare
// "0x" keeps its two characters, and 'x' then fails the digit test.
bool ParseHexId(const std::string& word, uint16_t& value)
{
    std::string digits = word;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    // Five or more digits are refused, so the value always fits in 16 bits.
    if (digits.empty() || digits.size() > 4)
        return false;
    unsigned parsed = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        // The value of one hex digit, with letters of either case.
        parsed = parsed * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                          ? c - '0'
                                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    value = static_cast<uint16_t>(parsed);
    return true;
}

}  // namespace

void CyUsbLibrary::ContextDeleter::operator()(libusb_context* context) const
{
    libusb_exit(context);
}

CyUsbLibrary::CyUsbLibrary(std::string configPath) : m_configPath(std::move(configPath)) {}

CyUsbLibrary::~CyUsbLibrary()
{
    CloseLocked();
}

std::vector<std::pair<uint16_t, uint16_t>> CyUsbLibrary::ParseConfig(std::istream& text)
{
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    std::string line;
    while (std::getline(text, line)) {
        // A '#' starts a comment that runs to the end of the line.
        const auto comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream words(line);
        std::string first;
        std::string second;
        uint16_t vendor = 0;
        uint16_t product = 0;
        // Only the first two words count, and extra words are ignored. A line with fewer words, or
        // with either word not a hex ID, is skipped.
        if (words >> first >> second && ParseHexId(first, vendor) && ParseHexId(second, product))
            pairs.emplace_back(vendor, product);
    }
    return pairs;
}

std::vector<std::pair<uint16_t, uint16_t>> CyUsbLibrary::DevicePairs() const
{
    // A readable file always wins. An empty or comment-only file gives no pairs, and Open then
    // finds nothing.
    std::ifstream file(m_configPath);
    if (file)
        return ParseConfig(file);
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    // The built-in list has only the FX3 boot devices, so the FX20 entry is left out.
    for (const BridgeUsbId& id : kBridgeUsbIds)
        if (id.fx3Boot)
            pairs.emplace_back(id.vendorId, id.productId);
    return pairs;
}

bool CyUsbLibrary::StartContext()
{
    // Keeps an existing context, so devices opened in it stay valid.
    if (m_context)
        return true;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        return false;
    m_context.reset(context);
    // Each new context gets the next session number, which makes handles from an earlier context
    // stale.
    m_session = m_nextSession++;
    return true;
}

int CyUsbLibrary::OpenMatching(const std::vector<std::pair<uint16_t, uint16_t>>& pairs, bool firstOnly)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context.get(), &list);
    // A failure to get the device list counts as zero devices.
    if (count < 0)
        return 0;
    int opened = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        const std::pair<uint16_t, uint16_t> ids(descriptor.idVendor, descriptor.idProduct);
        if (std::find(pairs.begin(), pairs.end(), ids) == pairs.end())
            continue;
        const std::string port = UsbPortText(list[i]);
        // A device already open with the same IDs and port is not opened again, but it still
        // counts as opened.
        const bool known = std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& device) {
            return device->vendorId == ids.first && device->productId == ids.second && device->portText == port;
        });
        if (!known) {
            libusb_device_handle* raw = nullptr;
            // A device that cannot be opened is skipped without notice.
            if (libusb_open(list[i], &raw) != LIBUSB_SUCCESS)
                continue;
            auto device = std::make_unique<Device>();
            device->handle.reset(raw);
            device->vendorId = ids.first;
            device->productId = ids.second;
            device->portText = port;
            m_devices.push_back(std::move(device));
        }
        ++opened;
        if (firstOnly)
            break;
    }
    // Releases the list's references; libusb_open took its own reference for each handle kept.
    libusb_free_device_list(list, 1);
    return opened;
}

int CyUsbLibrary::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Open always starts over, dropping every device and invalidating every handle.
    CloseLocked();
    if (!StartContext())
        return kErrorInit;
    const int opened = OpenMatching(DevicePairs(), false);
    // When nothing matched, the context is torn down and 0 is returned.
    if (opened == 0)
        CloseLocked();
    return opened;
}

int CyUsbLibrary::Open(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This form adds to the devices already open. It tears the context down on failure only when
    // this call created it.
    const bool fresh = !m_context;
    if (!StartContext())
        return kErrorInit;
    if (OpenMatching({{vendorId, productId}}, true) == 0) {
        if (fresh)
            CloseLocked();
        return kErrorNoDevice;
    }
    // Returns 1 even when the device was already open.
    return 1;
}

CyUsbHandle CyUsbLibrary::GetHandle(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_context || index < 0 || static_cast<size_t>(index) >= m_devices.size())
        return {};
    return {m_session, static_cast<uint32_t>(index)};
}

const CyUsbLibrary::Device* CyUsbLibrary::Find(CyUsbHandle handle) const
{
    // The session must be the current one, so any handle fails after Close or a full Open.
    if (!handle || !m_context || handle.session != m_session || handle.index >= m_devices.size())
        return nullptr;
    return m_devices[handle.index].get();
}

int CyUsbLibrary::GetVendor(CyUsbHandle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Device* device = Find(handle);
    // -1 for a stale or unknown handle.
    return device ? device->vendorId : -1;
}

int CyUsbLibrary::GetProduct(CyUsbHandle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Device* device = Find(handle);
    return device ? device->productId : -1;
}

std::string CyUsbLibrary::GetPortText(CyUsbHandle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Device* device = Find(handle);
    return device ? device->portText : std::string();
}

int CyUsbLibrary::ControlTransfer(CyUsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint8_t* data, uint16_t length, uint32_t timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Device* device = Find(handle);
    // An unknown handle gets a libusb error code, the same kind of code the transfer itself
    // returns.
    if (!device)
        return LIBUSB_ERROR_NO_DEVICE;
    return libusb_control_transfer(device->handle.get(), requestType, request, value, index, data, length,
                                   timeoutMs);
}

void CyUsbLibrary::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseLocked();
}

void CyUsbLibrary::CloseLocked()
{
    // Devices are cleared first, so each libusb_close runs before libusb_exit.
    m_devices.clear();
    m_context.reset();
    m_session = 0;
}

CyUsbLibrary& CyUsbInstance()
{
    // Built on first use and shared by every cyusb_ call in the process.
    static CyUsbLibrary library;
    return library;
}

// Each cyusb_ function forwards to the shared instance, which takes the lock itself.
int cyusb_open()
{
    return CyUsbInstance().Open();
}

int cyusb_open(uint16_t vendorId, uint16_t productId)
{
    return CyUsbInstance().Open(vendorId, productId);
}

CyUsbHandle cyusb_gethandle(int index)
{
    return CyUsbInstance().GetHandle(index);
}

int cyusb_getvendor(CyUsbHandle handle)
{
    return CyUsbInstance().GetVendor(handle);
}

int cyusb_getproduct(CyUsbHandle handle)
{
    return CyUsbInstance().GetProduct(handle);
}

int cyusb_control_transfer(CyUsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length, uint32_t timeoutMs)
{
    return CyUsbInstance().ControlTransfer(handle, requestType, request, value, index, data, length, timeoutMs);
}

void cyusb_close()
{
    CyUsbInstance().Close();
}
