// Controllers plugged in and out: what a device notification is about.
#pragma once

#include "platform/win_types.h"

namespace station {

enum class DeviceChange { Other, ControllerArrived, ControllerRemoved };

// A WM_DEVICECHANGE message: the arrival or removal of a device interface
// whose name is a 045E:028E controller's, or anything else. The device type
// is looked at before the name: other records carry none.
DeviceChange ClassifyDeviceChange(const Msg& msg);

}  // namespace station
