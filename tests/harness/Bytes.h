// Byte buffers exchanged between device models and the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

using Bytes = std::vector<std::uint8_t>;

// "12 ab 00": lower-case hex, one space between bytes; handy in failure messages.
std::string toHex(const Bytes& bytes);

}  // namespace kvtest
