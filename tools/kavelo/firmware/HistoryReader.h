// One folder's firmware history read as a stream of writes, in the order they started: its older
// part (`firmware-history.jsonl.1`) and then the file, each from where the caller says (the whole
// file, or its tail). A read costs time in proportion to the bytes read, and memory bounded
// whatever they hold: a line longer than kLongestLine is skipped without being kept, and an end
// is paired with its start by its id among the last kWindow writes (a write's end line comes
// after the starts of the few writes that run at once, not thousands of writes later).
//
// Lines that are no record (not a JSON object with an "event", or too long) are skipped and
// counted per file. Reading stops when SIGINT or SIGTERM has come (Signals::Interrupted).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "firmware/FirmwareHistory.h"
#include "Descriptor.h"

namespace kavelo {

class HistoryReader {
public:
    static constexpr size_t kLongestLine = 16384;
    static constexpr size_t kWindow = 1024;

    // Adds a file to read after those added before, from byte `from` (the first line is then
    // skipped unless a line starts there).
    void add(const std::string& path, std::unique_ptr<Descriptor> file, off_t from);

    // The next write; false when there is none (or reading stopped for a signal).
    bool next(HistoryWrite& write);
    bool interrupted() const { return interrupted_; }
    // The lines skipped in each file read: its path and their number (files with none left out).
    std::vector<std::pair<std::string, size_t>> skipped() const;

private:
    struct Part {
        std::string path;
        std::unique_ptr<Descriptor> file;
        off_t from = 0;
        size_t skipped = 0;
    };

    bool line(std::string& text);
    bool fill();
    void take(const std::string& text);
    void startPart();

    std::vector<Part> parts_;
    size_t part_ = 0;
    bool started_ = false;  // the current part is positioned
    bool dropFirst_ = false;  // the current part began inside a line
    std::vector<char> buffer_ = std::vector<char>(65536);
    size_t at_ = 0, end_ = 0;
    bool interrupted_ = false;

    std::deque<HistoryWrite> window_;
    std::unordered_map<std::string, size_t> pending_;  // a start's id: its number among the starts read
    size_t first_ = 0;                                  // the number of the window's first write
};

}  // namespace kavelo
