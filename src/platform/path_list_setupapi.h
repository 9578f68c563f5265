// A device interface enumeration over a list of device paths taken when the
// list is asked for: the part of SetupAPI that platforms without it (the
// simulation, Linux) answer the same way.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace station {

class PathListSetupApi : public SetupApi {
public:
    Handle SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) override {
        auto paths = PresentPaths(classGuid, flags);
        if (!paths) return kINVALID_HANDLE_VALUE;
        const Handle h = m_next++;
        m_lists[h] = std::move(*paths);  // a snapshot of the interfaces present now
        return h;
    }
    bool SetupDiEnumDeviceInterfaces(Handle list, const Guid& classGuid, std::uint32_t memberIndex,
                                     DeviceInterfaceData* data) override {
        const auto it = m_lists.find(list);
        if (it == m_lists.end() || !data) return Fail(kErrorInvalidHandle);
        if (memberIndex >= it->second.size()) return Fail(kERROR_NO_MORE_ITEMS);
        data->interfaceClassGuid = classGuid;
        data->reserved = memberIndex;
        return true;
    }
    bool SetupDiGetDeviceInterfaceDetailA(Handle list, const DeviceInterfaceData& data, char* path,
                                          std::uint32_t pathSize, std::uint32_t* requiredSize) override {
        const auto it = m_lists.find(list);
        if (it == m_lists.end() || data.reserved >= it->second.size() || DetailFails(data.reserved)) {
            return Fail(kErrorInvalidHandle);
        }
        const std::string& p = it->second[data.reserved];
        const auto needed = static_cast<std::uint32_t>(p.size() + 1);
        if (requiredSize) *requiredSize = needed;
        if (!path || pathSize < needed) return Fail(kERROR_INSUFFICIENT_BUFFER);
        std::memcpy(path, p.c_str(), needed);
        return true;
    }
    void SetupDiDestroyDeviceInfoList(Handle list) override { m_lists.erase(list); }
    std::uint32_t GetLastError() override { return m_lastError; }
    std::size_t OpenLists() const { return m_lists.size(); }

protected:
    // The paths of the interfaces of the class present now, in the platform's
    // order; std::nullopt when the list cannot be had.
    virtual std::optional<std::vector<std::string>> PresentPaths(const Guid& classGuid, std::uint32_t flags) = 0;
    // Whether the detail query of member `index` fails (fault injection).
    virtual bool DetailFails(std::uint64_t) const { return false; }

private:
    static constexpr std::uint32_t kErrorInvalidHandle = 6;
    bool Fail(std::uint32_t error) {
        m_lastError = error;
        return false;
    }
    std::map<Handle, std::vector<std::string>> m_lists;
    Handle m_next = 0x5E7000;
    std::uint32_t m_lastError = 0;
};

}  // namespace station
