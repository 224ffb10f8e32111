// The thread's record of its last public call: the result code when the call failed and the
// reason its log gave, for KvGetLastError. Kept per thread, so that a failure on one thread is
// never read as another's.
#pragma once

#include <string>

class KvLastError {
public:
    // Whether a public call runs on this thread (only then is a record worth keeping).
    static bool InCall();
    // A warning or an error the running call logged, without its "[function][line] " origin.
    // The last error is the reason; a warning only while no error was logged.
    static void Heard(bool isError, const std::string& message);

    // The result code of the last public call of this thread when it failed (0 when it succeeded)
    // and the reason it logged ("" when it succeeded or logged none).
    static int Get(std::string& reason) noexcept;

    // A log message without the "[Function][123] " the library puts before most; any other
    // message as it is.
    static std::string WithoutOrigin(const std::string& message);

private:
    friend class KvPublicCall;

    // The outermost public call of this thread begins (the previous call's record is forgotten)
    // or one begins inside another. Whether it was the outermost.
    static bool Enter();
    static void Leave();
    // The outermost call failed with `code`: the reason heard during it becomes the record's.
    static void Failed(int code);
};
