// Controllers plugged in and out during a run.
#include "app/form.h"
#include "device/device_text.h"

namespace station {

void TForm1::DeviceChangeHandler(const Msg& msg) {
    const auto isController = [&] {
        // The device type is looked at before the name: other records carry none.
        const auto header = ReadBroadcastHeader(msg.record);
        return header && header->deviceType == kDBT_DEVTYP_DEVICEINTERFACE &&
               IsControllerName(ReadBroadcastName(msg.record));
    };
    if (msg.wParam == kDBT_DEVICEARRIVAL) {
        if (isController() && st.running) {
            st.serial.clear();
            ReadSerialNumber();
            if (st.mode == kTestMode) ArmTestRun();  // a failure here ends the handler
        }
    } else if (msg.wParam == kDBT_DEVICEREMOVECOMPLETE) {
        if (isController() && st.mode == kTestMode && st.running) {
            st.stage = kStageUnplugged;
            PurgeDeviceRegistry();
            Label1.caption = "Device Not Connect";
        }
    }
    // The default handling of the message has nothing to do in the station.
}

}  // namespace station
