// The readers of device paths, notification records and registry key names
// on any bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/device_text.h"
#include "device/purge.h"

namespace {

// A failed check names its line and aborts, which libFuzzer reports as a crash.
#define Require(condition) \
    ((condition) ? (void)0 : (std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__), std::abort()))

constexpr std::string_view kController = "\\\\?\\USB#VID_045E&PID_028E";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace station;
    // The whole input as a notification record, in a buffer of exactly its
    // size, so that any read past it is caught.
    const std::vector<std::uint8_t> record(data, data + size);
    const auto header = ReadBroadcastHeader(record);
    const std::string name = ReadBroadcastName(record);
    if (!header) Require(name.empty());
    if (header) Require(header->size >= 12);
    Require(name.find('\0') == std::string::npos);
    if (!name.empty()) Require(name.size() + 28 <= std::min<std::size_t>(size, header->size));
    // A record the station builds reads back to its name.
    Require(ReadBroadcastName(MakeDeviceInterfaceRecord(name)) == name);

    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const std::string upper = AnsiUpper(text);
    Require(upper.size() == text.size() && AnsiUpper(upper) == upper);

    // Paths: case never matters, and a serial is at most six upper-case characters.
    const auto serial = SerialFromDevicePath(text);
    Require(serial == SerialFromDevicePath(upper));
    if (serial) Require(serial->size() <= 6 && AnsiUpper(*serial) == *serial);
    Require(IsControllerName(text) == IsControllerName(upper));
    // Behind the controller's prefix and '#', any tail is a controller, and
    // its serial is the tail's characters 2 to 7 (the instance id's last six).
    const std::string path = std::string(kController) + "#" + text;
    Require(IsControllerName(path));
    const auto tailSerial = SerialFromDevicePath(path);
    Require(tailSerial && *tailSerial == AnsiUpper(Characters(text, 2, 7)));
    Require(ReadBroadcastName(MakeDeviceInterfaceRecord(path)) == path.substr(0, path.find('\0')));

    // Registry key names.
    for (const PurgeRule rule : {PurgeRule::A, PurgeRule::B, PurgeRule::All}) {
        Require(PurgeRuleMatches(rule, text) == PurgeRuleMatches(rule, upper));
    }
    Require(PurgeRuleMatches(PurgeRule::All, text));
    Require(PurgeRuleMatches(PurgeRule::A, "vid_045e&pid_028e" + text));
    Require(PurgeRuleMatches(PurgeRule::B, "USB#ROOT" "VID_045E&PID_028E" + text));
    return 0;
}
