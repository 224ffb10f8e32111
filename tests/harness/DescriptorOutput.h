// A caller's own descriptor handed to a call that writes a file as the path of that descriptor, as
// `program | consumer`, bash's >(…) and `3>file` do: "/dev/stdout", "/dev/stderr", "/dev/fd/N",
// "/proc/self/fd/N" or "/proc/thread-self/fd/N". The descriptor is a pipe the test reads, or a file
// the test opened (holding older, longer bytes, which an output must replace). The call runs in a
// forked child with the descriptor in place and the library's log off (its console would write
// into the same pipe).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

struct DescriptorForm {
    const char* path;  // the path, or its start when the descriptor's number follows
    int number;        // the descriptor it names, or -1 for the number that follows
};

enum class DescriptorKind { kPipe, kFile };

// "/dev/stdout", "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N", "/proc/thread-self/fd/N".
const std::vector<DescriptorForm>& DescriptorForms();

// Runs `write(path)` in a child with a time limit, the path naming a pipe or the file `file` (made
// here) as `form` has it. RunInChild's result: 0 when `write` gave true. `received`: what came
// through the pipe, or what the file holds after the call.
int WriteThroughDescriptor(const DescriptorForm& form, DescriptorKind kind, const std::string& file,
                           const std::function<bool(const std::string& path)>& write, std::string& received,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace kvtest
