/*
 * Splits the process's standard output. The constructor keeps a close-on-exec duplicate of
 * descriptor 1 as the answer stream and points descriptor 1 at standard error, so only print and
 * printJson reach the real output. printJson writes indented documents until answerInLines
 * switches to one document per line. close reports the result of the stream's final close; Error
 * and ToStandardError write straight to descriptor 2.
 */
#include "output/Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/CommandError.h"

namespace kavelo {

namespace {

// Writes all of `data`; false with errno set when a write fails.
bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

Output::Output()
{
    // Checked before the loop below, which may put /dev/null on descriptor 1 and so make a missing
    // standard output look open.
    const bool answerOpen = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
    // A standard descriptor the program was started without gets /dev/null: otherwise the next
    // file the library opens (a camera's node) would take its number and receive its output.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Going from 0 upward, open takes the lowest free number, which is `fd` here; a failed
        // open ends the loop.
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd)
            break;
    }
    if (answerOpen)
        answerFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

Output::~Output()
{
    if (answerFd_ >= 0)
        ::close(answerFd_);
}

bool Output::close()
{
    if (answerFd_ < 0)
        return true;
    const int fd = answerFd_;
    answerFd_ = -1;
    // The descriptor is forgotten before the close, so a failure is never closed twice, and an
    // interrupted close counts as done.
    return ::close(fd) == 0 || errno == EINTR;
}

void Output::print(const std::string& text) const
{
    if (answerFd_ < 0)
        throw CommandError(kExitFailed, "cannot write the answer: standard output was closed");
    if (WriteAll(answerFd_, text.data(), text.size()))
        return;
    if (errno == EPIPE)
        throw CommandError(kExitAnswerClosed, "");
    throw CommandError(kExitFailed, std::string("cannot write the answer to standard output: ") + std::strerror(errno));
}

void Output::printJson(const rapidjson::Value& document) const
{
    rapidjson::StringBuffer buffer;
    if (inLines_) {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
    } else {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);
        document.Accept(writer);
    }
    print(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
}

void Output::Error(const std::string& message)
{
    ToStandardError("kavelo: " + message + "\n");
}

void Output::ToStandardError(const std::string& text)
{
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace kavelo
