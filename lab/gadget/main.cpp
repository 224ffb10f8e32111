// kavelo-fx3-gadget IMAGE [--programmer PROGRAMMER] [--vanish-after BYTES] [--name NAME] [--udc UDC]
//
// Plays an FX3 in its USB boot loader on the kernel's gadget stack (dummy_hcd, libcomposite and
// usb_f_fs loaded, configfs mounted) and judges what the host sends against IMAGE, the boot image
// it is meant to receive: in its RAM, or, with PROGRAMMER (the flash programmer's image, which the
// boot loader then receives in RAM), in the EEPROM the programmer writes. With --vanish-after it
// leaves the bus, as a device pulled out, at the RAM write that would carry it past BYTES. Serves until SIGTERM or SIGINT, then takes the device off the bus,
// removes the gadget and prints one line of JSON on standard output: what arrived, and the faults
// found. Status 0 when there were none, 1 when there were, 2 when the gadget could not be made.
#include "Fx3Gadget.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "harness/UniqueFd.h"

namespace {

struct Options {
    std::string image;
    std::string programmer;
    long vanishAfter = -1;
    std::string name = "kavelofx3";
    std::string udc;
};

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--vanish-after" && i + 1 < argc) {
            char* end = nullptr;
            options.vanishAfter = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || options.vanishAfter < 0)
                return false;
        } else if ((word == "--name" || word == "--udc" || word == "--programmer") && i + 1 < argc) {
            (word == "--name" ? options.name : word == "--udc" ? options.udc : options.programmer) = argv[++i];
        } else if (options.image.empty() && !word.empty() && word[0] != '-') {
            options.image = word;
        } else {
            return false;
        }
    }
    return !options.image.empty();
}

// SIGTERM and SIGINT, blocked, arrive on the descriptor returned.
kvtest::UniqueFd EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return kvtest::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: kavelo-fx3-gadget IMAGE [--programmer PROGRAMMER] [--vanish-after BYTES] [--name NAME] "
                     "[--udc UDC]\n");
        return 2;
    }
    const kvtest::UniqueFd signals = EndSignals();
    std::string report;
    bool faultless = false;
    try {
        const std::string udc = options.udc.empty() ? ConfigfsGadget::FirstController() : options.udc;
        const std::string ramImage = options.programmer.empty() ? options.image : options.programmer;
        Fx3Gadget gadget(options.name, udc, BootImage::Read(ramImage), BootImage::FileBytes(options.image));
        if (options.vanishAfter >= 0)
            gadget.vanishAfter(static_cast<std::size_t>(options.vanishAfter));
        gadget.run(signals.get());
        report = gadget.report();
        faultless = gadget.faultless();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kavelo-fx3-gadget: %s\n", error.what());
        return 2;
    }
    std::printf("%s\n", report.c_str());
    return faultless ? 0 : 1;
}
