// Starts one thread and waits for it: the thread census's own check that a process of a test
// starting a thread is counted (tests/threads/extra.cmake).
#include <thread>

int main()
{
    std::thread([] {}).join();
    return 0;
}
