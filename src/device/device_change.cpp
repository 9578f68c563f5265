/*
 * Narrows a device message step by step: the event code, then the record's type, then the name. A
 * record too short for its header, or a name that is not a controller's, yields Other.
 */
#include "device/device_change.h"

#include "device/device_text.h"
#include "platform/devices.h"

namespace station {

DeviceChange ClassifyDeviceChange(const Msg& msg) {
    if (msg.wParam != kDBT_DEVICEARRIVAL && msg.wParam != kDBT_DEVICEREMOVECOMPLETE) return DeviceChange::Other;
    const auto header = ReadBroadcastHeader(msg.record);
    if (!header || header->deviceType != kDBT_DEVTYP_DEVICEINTERFACE) return DeviceChange::Other;
    if (!IsControllerName(ReadBroadcastName(msg.record))) return DeviceChange::Other;
    return msg.wParam == kDBT_DEVICEARRIVAL ? DeviceChange::ControllerArrived : DeviceChange::ControllerRemoved;
}

}  // namespace station
