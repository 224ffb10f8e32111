// The FunctionFS instance NAME mounted on a folder of its own under /tmp, unmounted and the folder
// removed when the object goes. std::runtime_error when the mount fails.
#pragma once

#include <string>

class FunctionFsMount {
public:
    explicit FunctionFsMount(const std::string& instance);
    ~FunctionFsMount();
    FunctionFsMount(const FunctionFsMount&) = delete;
    FunctionFsMount& operator=(const FunctionFsMount&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
