// The cameras the kavelosrc elements of this process have open, by device node: a second element
// choosing a camera another one streams is refused, naming it.
#pragma once

#include <memory>
#include <string>

namespace kavelo {

class OpenCameras {
public:
    // Held while an element has the camera of `node` open; releases it when it goes.
    class Claim {
    public:
        explicit Claim(std::string node) : node_(std::move(node)) {}
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        std::string node_;
    };

    // The claim of `node`; empty when another element of this process holds it.
    static std::unique_ptr<Claim> Take(const std::string& node);
};

}  // namespace kavelo
