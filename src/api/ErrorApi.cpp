/*
 * Forwards the caller's reason string to KvLastError::Get and returns its result as is.
 */
#include "KvErrorApi.h"

#include "foundation/KvLastError.h"

int KvGetLastError(std::string& reason)
{
    return KvLastError::Get(reason);
}
