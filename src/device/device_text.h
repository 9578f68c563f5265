// Text rules for device paths, notification records and registry key names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// ANSI upper-casing of the station's code page (Windows-1252): a-z and the
// accented letters of the upper half.
char AnsiUpper(char c);
std::string AnsiUpper(std::string_view s);

// Characters `first`..`last` (1-based, inclusive) of s, fewer when s is shorter.
std::string_view Characters(std::string_view s, std::size_t first, std::size_t last);

// The serial number in a device interface path: characters 28..33 upper-cased,
// when characters 5..25 upper-cased are "USB#VID_045E&PID_028E".
std::optional<std::string> SerialFromDevicePath(std::string_view path);

// The first 25 characters of a notification's device name, upper-cased, are
// "\\?\USB#VID_045E&PID_028E".
bool IsControllerName(std::string_view name);

// A WM_DEVICECHANGE event record (DEV_BROADCAST_HDR, and for device
// interfaces DEV_BROADCAST_DEVICEINTERFACE_A). Nothing is read beyond the
// record's own size, nor beyond the bytes at hand.
struct DeviceBroadcast {
    std::uint32_t size = 0;
    std::uint32_t deviceType = 0;
};
std::optional<DeviceBroadcast> ReadBroadcastHeader(std::span<const std::uint8_t> record);
// dbcc_name (at byte 28): up to its terminating zero or the end of the record.
std::string ReadBroadcastName(std::span<const std::uint8_t> record);
// Builds the record of a device-interface notification (for platforms and tests).
std::vector<std::uint8_t> MakeDeviceInterfaceRecord(std::string_view name);

}  // namespace station
