/*
 * Frees the C strings held by three kinds of record, one overload for each. The strings must come
 * from malloc or its kin, as they go to std::free; the record itself stays the caller's. Each
 * pointer is null afterwards, so freeing the same record twice does no harm.
 */
#include "MMMsgSnapWrapper.h"

#include <cstdlib>
#include <cstring>

namespace {

// Takes the pointer by reference so that the record's own member becomes null.
void release(char*& a_text)
{
    std::free(a_text);
    a_text = nullptr;
}

// Passwords are wiped before their memory goes back to the heap.
void releaseSecret(char*& a_text)
{
    // strlen must not see null.
    if (a_text) {
        // Volatile keeps the compiler from dropping writes to memory about to be freed.
        volatile char* p = a_text;
        for (size_t i = 0, n = std::strlen(a_text); i < n; ++i)
            p[i] = 0;
    }
    release(a_text);
}

}  // namespace

void MMMsgSnapWrapper::freeXDRStruct(MM_SMControlHostInfo& a_xdr)
{
    release(a_xdr.SnapVendorName);
    release(a_xdr.SMArrayId);
    release(a_xdr.SMHostIP);
    release(a_xdr.SMHostName);
    release(a_xdr.SMHostUserName);
    releaseSecret(a_xdr.SMHostPassword);
    release(a_xdr.SMHostDescription);
    release(a_xdr.SnapShotEngineName);
    release(a_xdr.DeviceGroupName);
    release(a_xdr.ReserveFieldStr);
}

void MMMsgSnapWrapper::freeXDRStruct(MM_SMSnapShotEngineInfo& a_xdr)
{
    release(a_xdr.SnapVendorName);
    release(a_xdr.SnapEngineName);
    release(a_xdr.SnapEngineDLL);
    release(a_xdr.Version);
    release(a_xdr.SnapEngineExePath);
    release(a_xdr.ReserveFieldStr);
}

void MMMsgSnapWrapper::freeXDRStruct(MM_SMVolSnapInfo& a_xdr)
{
    release(a_xdr.MountHostName);
    // The text carries the control hosts' stored passwords.
    releaseSecret(a_xdr.Text);
}
