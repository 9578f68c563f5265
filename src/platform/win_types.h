// Plain data types and result codes of the platform calls the station makes,
// in the platform's own terms. Names carry a k prefix where the platform's
// headers define a macro of the same name, so adapters can include both.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace station {

using HRESULT = std::int32_t;
using LSTATUS = std::int32_t;
using Handle = std::uint64_t;  // events, device lists, notifications; 0 is "none"

struct Guid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    bool IsZero() const {
        return Data1 == 0 && Data2 == 0 && Data3 == 0 &&
               Data4 == std::array<std::uint8_t, 8>{};
    }
    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{EC87F1E3-C13B-4100-B5F7-8B84D54260CB}" form, upper case.
std::string FormatGuid(const Guid& g);

struct SYSTEMTIME {
    std::uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
    std::uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

// COM-style results.
constexpr HRESULT kS_OK = 0;
constexpr HRESULT kS_FALSE = 1;
constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kDSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT kDSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Win32 error codes.
constexpr std::uint32_t kERROR_SUCCESS = 0;
constexpr std::uint32_t kERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t kERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t kERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t kERROR_MORE_DATA = 234;
constexpr std::uint32_t kERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t kERROR_DEVICE_NOT_CONNECTED = 1167;

// Window messages the station routes.
constexpr std::uint32_t kWM_CLOSE = 0x0010;
constexpr std::uint32_t kWM_QUIT = 0x0012;
constexpr std::uint32_t kWM_COMMAND = 0x0111;
constexpr std::uint32_t kWM_TIMER = 0x0113;
constexpr std::uint32_t kWM_DEVICECHANGE = 0x0219;

// Device events (WParam of WM_DEVICECHANGE) and record types.
constexpr std::uint64_t kDBT_DEVICEARRIVAL = 0x8000;
constexpr std::uint64_t kDBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr std::uint32_t kDBT_DEVTYP_VOLUME = 2;
constexpr std::uint32_t kDBT_DEVTYP_DEVICEINTERFACE = 5;

// A window message as the station's service loop sees it. `record` holds the
// bytes of the event record that LParam points to (WM_DEVICECHANGE), copied
// by the platform within the record's own size. `native` is the platform's
// own data needed to dispatch the message; the core never reads it.
struct Msg {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::vector<std::uint8_t> record;
    std::array<std::uint64_t, 4> native{};
};

// Control identifiers carried in WParam of WM_COMMAND by every frontend.
// LParam: RadioGroup1 the item index clicked; CheckBox1 the new checked state.
enum ControlId : std::uint64_t {
    kIdRadioGroup1 = 1,
    kIdButton1 = 2,
    kIdCheckBox1 = 3,
    kIdButton2 = 4,
};

constexpr std::uint64_t kTimer2Id = 2;
// The station's own timer that retries report lines that could not be written.
constexpr std::uint64_t kReportRetryTimerId = 3;

}  // namespace station
