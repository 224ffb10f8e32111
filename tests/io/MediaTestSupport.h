// What the media-controller tests share: the entity names of their i.MX-style boards, byte views
// of the structures requests carry, and a fixture that serves a graph as /dev/media0.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "harness/Bytes.h"
#include "harness/MediaNodeModel.h"
#include "harness/TestbedTest.h"

namespace mediatest {

using T = kvtest::MediaTopology;

inline constexpr const char* kSensor = "qapu 2-0048";
inline constexpr const char* kLens = "lens 2-000c";
inline constexpr const char* kCsi = "csidev-4ad30000.csi";
inline constexpr const char* kIsi0 = "mxc_isi.0";
inline constexpr const char* kVideo0 = "mxc_isi.0.capture";
inline constexpr const char* kVideo1 = "mxc_isi.1.capture";

// The structure in bytes a model logged; bytes of another size fail the test.
template <class S>
S as(const kvtest::Bytes& bytes)
{
    S value{};
    EXPECT_EQ(bytes.size(), sizeof(S));
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(S)));
    return value;
}

// The bytes of a structure, as a model logs them.
template <class S>
kvtest::Bytes bytesOf(const S& value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return kvtest::Bytes(p, p + sizeof(S));
}

class MediaTest : public kvtest::TestbedTest {
protected:
    // /dev/media0 serving `topology`, with every node of the graph (see MediaNodeModel::install).
    std::shared_ptr<kvtest::MediaNodeModel> install(const T& topology, kvtest::MediaNodeInfo info = {},
                                                    bool streams = false)
    {
        return kvtest::MediaNodeModel::install(bed, 0, topology, info, streams);
    }
};

}  // namespace mediatest
