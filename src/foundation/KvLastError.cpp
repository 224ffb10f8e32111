#include "foundation/KvLastError.h"

#include <pthread.h>

#include <new>

namespace {

struct Record {
    int code = 0;
    std::string reason;
    // What the running call logged so far, and whether it was an error.
    std::string heard;
    bool heardError = false;
};

// The thread's record and the depth of public calls it is inside. Kept in the static TLS block
// (initial-exec, a dozen bytes): no per-thread block is allocated for them in a library a plugin
// loaded. The record itself is allocated when a thread first has something to keep, and freed at
// the thread's end through the key.
thread_local Record* t_record __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local int t_depth __attribute__((tls_model("initial-exec"))) = 0;

void FreeRecord(void* record)
{
    delete static_cast<Record*>(record);
}

pthread_key_t RecordKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, &FreeRecord);
        return made;
    }();
    return key;
}

// The thread's record, made on first need; null when memory ran out (then nothing is kept).
Record* OwnRecord()
{
    if (!t_record) {
        Record* made = new (std::nothrow) Record;
        if (!made)
            return nullptr;
        pthread_setspecific(RecordKey(), made);
        t_record = made;
    }
    return t_record;
}

}  // namespace

bool KvLastError::InCall()
{
    return t_depth > 0;
}

bool KvLastError::Enter()
{
    if (t_depth++ > 0)
        return false;
    if (Record* record = t_record) {
        record->code = 0;
        record->reason.clear();
        record->heard.clear();
        record->heardError = false;
    }
    return true;
}

void KvLastError::Leave()
{
    if (t_depth > 0)
        --t_depth;
}

void KvLastError::Heard(bool isError, const std::string& message)
{
    if (t_depth == 0)
        return;
    Record* record = OwnRecord();
    if (!record || (record->heardError && !isError))
        return;
    try {
        record->heard = message;
        record->heardError = isError;
    } catch (...) {
        // Out of memory: the reason stays the one heard before.
    }
}

void KvLastError::Failed(int code)
{
    Record* record = OwnRecord();
    if (!record)
        return;
    record->code = code;
    record->reason.swap(record->heard);
    record->heard.clear();
}

int KvLastError::Get(std::string& reason) noexcept
{
    const Record* record = t_record;
    try {
        reason = record ? record->reason : std::string();
    } catch (...) {
        reason.clear();  // no memory for the text: the code alone
    }
    return record ? record->code : 0;
}

std::string KvLastError::WithoutOrigin(const std::string& message)
{
    // "[Function][123] text": the name has no bracket, the line is digits only.
    if (message.empty() || message[0] != '[')
        return message;
    const size_t nameEnd = message.find(']');
    if (nameEnd == std::string::npos || nameEnd == 1 || message.compare(nameEnd, 2, "][") != 0)
        return message;
    const size_t lineStart = nameEnd + 2;
    size_t lineEnd = lineStart;
    while (lineEnd < message.size() && message[lineEnd] >= '0' && message[lineEnd] <= '9')
        ++lineEnd;
    if (lineEnd == lineStart || lineEnd >= message.size() || message[lineEnd] != ']')
        return message;
    size_t textStart = lineEnd + 1;
    while (textStart < message.size() && message[textStart] == ' ')
        ++textStart;
    return textStart < message.size() ? message.substr(textStart) : message;
}
