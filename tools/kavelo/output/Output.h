// Standard output holds the answer only. The library writes its console log and a few lines of
// its own to descriptor 1; an Output keeps a duplicate of descriptor 1 for kavelo's answers and
// points descriptor 1 at standard error, before the library is first called.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace kavelo {

class Output {
public:
    // Takes descriptor 1 over; standard error then receives what the library prints.
    Output();
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes `text` whole to the answer stream. Throws CommandError: kExitAnswerClosed (no
    // message) when the reader went away, kExitFailed when the stream cannot be written.
    void print(const std::string& text) const;
    // One JSON document and a line end: indented, or on one line once the command answers in lines.
    void printJson(const rapidjson::Value& document) const;
    // The command answers with one JSON document per line (a stream of events): every document
    // printed from now on, the error document at its end too, stands on one line.
    void answerInLines() { inLines_ = true; }
    // Closes the answer stream once the command is done. False (with errno set) when the close
    // reports that what was written did not land (a network file system's full disk).
    bool close();
    // The answer stream's descriptor, for commands that write raw data to it.
    int answerDescriptor() const { return answerFd_; }

    // One line "kavelo: <message>" on standard error.
    static void Error(const std::string& message);
    // `text` as it is on standard error (progress, what a write will change).
    static void ToStandardError(const std::string& text);

private:
    int answerFd_ = -1;
    bool inLines_ = false;
};

}  // namespace kavelo
