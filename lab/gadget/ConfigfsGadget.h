// A USB gadget made through configfs (/sys/kernel/config/usb_gadget/NAME) with one configuration
// holding one FunctionFS function, ffs.NAME, whose userspace side serves the instance "NAME". The
// destructor unbinds it and removes the tree in the reverse order of its making, also when the
// making stopped part way. std::runtime_error names the file a step failed on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ConfigfsGadget {
public:
    struct Identity {
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::uint16_t release = 0;
        std::string manufacturer;
        std::string product_name;
        std::string serial;
    };

    ConfigfsGadget(const std::string& name, const Identity& identity);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget&) = delete;
    ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

    // The first device controller of /sys/class/udc.
    static std::string FirstController();
    // Binds the gadget to the controller `udc`: the host sees the device attach.
    void bind(const std::string& udc);
    // The host sees the device detach; nothing when it is not bound.
    void unbind();
    // The device descriptor's IDs (while unbound: they reach the host at the next bind).
    void setIds(std::uint16_t vendor, std::uint16_t product, std::uint16_t release);
    // The product string (while unbound, as the IDs).
    void setProductName(const std::string& name);

private:
    // Unbinds and removes what was made.
    void remove();
    void makeFolder(const std::string& path);
    void link(const std::string& target, const std::string& path);
    void write(const std::string& path, const std::string& text) const;

    std::string root_;
    bool bound_ = false;
    // What was made, in order: folders and links, undone from the back.
    std::vector<std::string> made_;
};
