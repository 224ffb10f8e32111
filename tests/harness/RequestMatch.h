// Which requests a fault injection applies to.
#pragma once

#include "harness/LoggedRequest.h"

#include <optional>

namespace kvtest {

class RequestMatch {
public:
    // Any request: ioctl, read or write.
    RequestMatch() = default;
    // ioctl requests with this code (implicit, so failNext(1, EIO, I2C_RDWR) reads naturally).
    RequestMatch(unsigned long code) : kind_(RequestKind::Ioctl), code_(code) {}

    static RequestMatch any() { return RequestMatch(); }
    static RequestMatch ioctl(unsigned long code) { return RequestMatch(code); }
    static RequestMatch anyIoctl() { return RequestMatch(RequestKind::Ioctl); }
    static RequestMatch reads() { return RequestMatch(RequestKind::Read); }
    static RequestMatch writes() { return RequestMatch(RequestKind::Write); }

    bool matches(RequestKind kind, unsigned long code) const
    {
        return (!kind_ || *kind_ == kind) && (!code_ || *code_ == code);
    }

private:
    explicit RequestMatch(RequestKind kind) : kind_(kind) {}

    std::optional<RequestKind> kind_;
    std::optional<unsigned long> code_;
};

}  // namespace kvtest
