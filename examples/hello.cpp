// Greets and lists the cameras the SDK finds.
#include <KaveloSDK.h>

int main()
{
    HelloKaveloSDK();
    return 0;
}
