// The Windows headers as the adapters include them: after the station's own
// headers, without min/max macros, and without the macros that would rename
// the station's own functions of the same names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
#include <objbase.h>
#include <mmsystem.h>
#include <dsound.h>
#include <dbt.h>
#include <setupapi.h>
#include <xinput.h>

#undef TextOut
#undef interface

#include <cstdint>
#include <cstring>

#include "platform/win_types.h"

namespace station::win32 {

// The station's 16-byte GUID and the platform's, both ways.
inline ::GUID ToGuid(const Guid& g) {
    static_assert(sizeof(::GUID) == sizeof(Guid));
    ::GUID out;
    out.Data1 = g.Data1;
    out.Data2 = g.Data2;
    out.Data3 = g.Data3;
    std::memcpy(out.Data4, g.Data4.data(), 8);
    return out;
}

inline Guid FromGuid(const ::GUID& g) {
    Guid out;
    out.Data1 = g.Data1;
    out.Data2 = g.Data2;
    out.Data3 = g.Data3;
    std::memcpy(out.Data4.data(), g.Data4, 8);
    return out;
}

// The station's handle numbers and the platform's handles, both ways.
template <typename T>
T FromHandle(Handle h) {
    return reinterpret_cast<T>(static_cast<std::uintptr_t>(h));
}

template <typename T>
Handle ToHandle(T h) {
    return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(h));
}

}  // namespace station::win32
