// The registry calls of the purge, with the platform's result codes.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace station {

using HKEY = std::uint64_t;
constexpr HKEY kHKEY_LOCAL_MACHINE = 0x80000002u;
constexpr std::uint32_t kKEY_ALL_ACCESS = 0xF003F;

// A key that still has subkeys cannot be deleted. RegEnumKeyA fills `name`
// (NUL-terminated, `nameSize` bytes including the NUL) with the subkey at
// `index`; kERROR_NO_MORE_ITEMS past the last one, kERROR_MORE_DATA when the
// name does not fit.
class Registry {
public:
    virtual ~Registry() = default;
    virtual LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, std::uint32_t options, std::uint32_t access,
                                  HKEY* result) = 0;
    virtual LSTATUS RegEnumKeyA(HKEY key, std::uint32_t index, char* name, std::uint32_t nameSize) = 0;
    virtual LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) = 0;
    virtual LSTATUS RegCloseKey(HKEY key) = 0;
};

}  // namespace station
