/*
 * Runs a writing call in a forked child whose output goes to a pipe or a prefilled file, reached
 * through a descriptor path, then collects what arrived. The parent opens the write end;
 * RunInChild's child inherits it and either moves it onto 1 or 2 or names it by its own number.
 * The parent then closes its writer and reads the pipe to its end or rereads the file.
 */
#include "harness/DescriptorOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "KvLogApi.h"
#include "harness/ForkedCall.h"
#include "harness/UniqueFd.h"

namespace kvtest {

namespace {

// What a file handed over holds before the call: more than any output it gets, so a file that is
// not emptied shows.
const std::string kOlderBytes(100000, 'o');

// Reads to end of file, retrying EINTR; a read error ends it like end of file, with the bytes so
// far.
std::string ReadAll(int fd)
{
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

const std::vector<DescriptorForm>& DescriptorForms()
{
    // number 1 or 2: the writer is dup2'd onto it; -1: the writer's own number is appended to the
    // path.
    static const std::vector<DescriptorForm> forms{
        {"/dev/stdout", 1},     {"/dev/stderr", 2}, {"/dev/fd/", -1}, {"/proc/self/fd/", -1},
        {"/proc/thread-self/fd/", -1}};
    return forms;
}

int WriteThroughDescriptor(const DescriptorForm& form, DescriptorKind kind, const std::string& file,
                           const std::function<bool(const std::string& path)>& write, std::string& received,
                           std::chrono::milliseconds limit)
{
    received.clear();
    UniqueFd reader;
    UniqueFd writer;
    if (kind == DescriptorKind::kPipe) {
        int ends[2];
        if (pipe(ends) != 0)
            return -1;
        reader.reset(ends[0]);
        writer.reset(ends[1]);
    } else {
        // Truncated, then filled with kOlderBytes, so the file starts 100000 bytes long.
        writer.reset(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        if (!writer.valid() || ::write(writer.get(), kOlderBytes.data(), kOlderBytes.size()) !=
                                   static_cast<ssize_t>(kOlderBytes.size()))
            return -1;
    }
    const int result = RunInChild(
        [&] {
            KvSetLogLevel(KV_LOG_LEVEL_OFF);
            int number = form.number;
            if (number < 0)
                number = writer.get();
            else if (dup2(writer.get(), number) != number)
                return 1;
            reader.reset();
            // Example: writer 5 with "/dev/fd/" gives "/dev/fd/5".
            const std::string path = form.number < 0 ? form.path + std::to_string(number) : form.path;
            return write(path) ? 0 : 1;
        },
        limit);
    // The parent's write end must close before ReadAll, or the pipe never reaches end of file.
    writer.reset();
    received = kind == DescriptorKind::kPipe ? ReadAll(reader.get()) : ReadFile(file);
    return result;
}

}  // namespace kvtest
