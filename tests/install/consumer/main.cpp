// An application built against an installed SDK: it greets, which logs the library's version.
#include <KaveloSDK.h>

int main()
{
    HelloKaveloSDK();
    return 0;
}
