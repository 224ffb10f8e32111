/*
 * Builds a configfs gadget tree and tears it down again. The constructor makes folders, writes
 * attribute files and links the FunctionFS function into configuration c.1, recording each folder
 * and link in made_. remove() unbinds, then walks made_ backwards; it runs from the destructor and
 * from the constructor's catch, so a part-built tree is undone as well. bind() and unbind() write
 * to the UDC file and keep bound_ in step.
 */
#include "ConfigfsGadget.h"

#include "harness/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget/";
constexpr const char* kControllers = "/sys/class/udc";
constexpr const char* kEnglish = "strings/0x409";

// Four hex digits, as the ID files take them: 0x4b4 gives "0x04b4", six characters plus the
// terminator.
std::string Hex(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Reads errno when called, so it is built straight after the failing call.
std::runtime_error Failure(const std::string& what, const std::string& path)
{
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

ConfigfsGadget::ConfigfsGadget(const std::string& name, const Identity& identity) : root_(kGadgets + name)
{
    try {
        makeFolder(root_);
        setIds(identity.vendor, identity.product, identity.release);
        write(root_ + "/bcdUSB", "0x0200");
        makeFolder(root_ + "/" + kEnglish);
        write(root_ + "/" + kEnglish + "/manufacturer", identity.manufacturer);
        write(root_ + "/" + kEnglish + "/product", identity.product_name);
        write(root_ + "/" + kEnglish + "/serialnumber", identity.serial);
        makeFolder(root_ + "/configs/c.1");
        makeFolder(root_ + "/configs/c.1/" + kEnglish);
        write(root_ + "/configs/c.1/" + kEnglish + "/configuration", identity.product_name);
        makeFolder(root_ + "/functions/ffs." + name);
        link(root_ + "/functions/ffs." + name, root_ + "/configs/c.1/ffs." + name);
    } catch (...) {
        // Undoes what made_ recorded before the failing step, then rethrows.
        remove();
        throw;
    }
}

ConfigfsGadget::~ConfigfsGadget()
{
    remove();
}

void ConfigfsGadget::remove()
{
    try {
        // A failed unbind is printed, not thrown, so removal still goes ahead and the destructor
        // does not throw.
        unbind();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavelo-fx3-gadget: %s\n", error.what());
    }
    // Reverse order: the link goes first, then each folder after the folders made inside it.
    for (auto path = made_.rbegin(); path != made_.rend(); ++path) {
        // A link is removed with unlink, a configfs folder with rmdir.
        const int result = std::filesystem::is_symlink(*path) ? ::unlink(path->c_str()) : ::rmdir(path->c_str());
        if (result != 0)
            std::fprintf(stderr, "kavelo-fx3-gadget: cannot remove %s: %s\n", path->c_str(), std::strerror(errno));
    }
    made_.clear();
}

std::string ConfigfsGadget::FirstController()
{
    std::error_code error;
    // An error opening the folder yields no entries, like an empty folder, and falls through to
    // the throw.
    for (const auto& entry : std::filesystem::directory_iterator(kControllers, error))
        return entry.path().filename().string();
    throw std::runtime_error(std::string("no USB device controller in ") + kControllers +
                             " (is dummy_hcd loaded?)");
}

void ConfigfsGadget::bind(const std::string& udc)
{
    write(root_ + "/UDC", udc);
    bound_ = true;
}

void ConfigfsGadget::unbind()
{
    if (!bound_)
        return;
    // Cleared before the write, so after a failed detach a later unbind() does nothing.
    bound_ = false;
    write(root_ + "/UDC", "\n");
}

void ConfigfsGadget::setIds(std::uint16_t vendor, std::uint16_t product, std::uint16_t release)
{
    write(root_ + "/idVendor", Hex(vendor));
    write(root_ + "/idProduct", Hex(product));
    write(root_ + "/bcdDevice", Hex(release));
}

void ConfigfsGadget::setProductName(const std::string& name)
{
    write(root_ + "/" + kEnglish + "/product", name);
}

void ConfigfsGadget::makeFolder(const std::string& path)
{
    // mkdir fails if the folder exists, so a gadget of the same name left in place stops the
    // constructor; only folders made here are recorded.
    if (::mkdir(path.c_str(), 0755) != 0)
        throw Failure("cannot make", path);
    made_.push_back(path);
}

void ConfigfsGadget::link(const std::string& target, const std::string& path)
{
    if (::symlink(target.c_str(), path.c_str()) != 0)
        throw Failure("cannot link", path);
    made_.push_back(path);
}

void ConfigfsGadget::write(const std::string& path, const std::string& text) const
{
    const kvtest::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file.valid())
        throw Failure("cannot open", path);
    if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw Failure("cannot write " + text + " to", path);
}
