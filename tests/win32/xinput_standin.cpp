// Stands in for xinput1_3.dll in the loopback check: user index 0 is a
// controller at rest with a headset whose render and capture devices are the
// default playback and capture devices; indices 1 to 3 are empty. Exported
// by ordinal only (xinput_standin.def), as the station takes them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <xinput.h>

namespace {
// DSDEVID_DefaultPlayback and DSDEVID_DefaultCapture.
constexpr GUID kDefaultPlayback{0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
constexpr GUID kDefaultCapture{0xDEF00001, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
DWORD g_packet = 0;
}  // namespace

extern "C" {

DWORD WINAPI StandInGetState(DWORD userIndex, XINPUT_STATE* state) {
    if (userIndex != 0) return ERROR_DEVICE_NOT_CONNECTED;
    ZeroMemory(state, sizeof *state);
    state->dwPacketNumber = ++g_packet;
    return ERROR_SUCCESS;
}

DWORD WINAPI StandInSetState(DWORD userIndex, XINPUT_VIBRATION*) {
    return userIndex == 0 ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

void WINAPI StandInEnable(BOOL) {}

DWORD WINAPI StandInGetDSoundAudioDeviceGuids(DWORD userIndex, GUID* render, GUID* capture) {
    if (userIndex != 0) return ERROR_DEVICE_NOT_CONNECTED;
    *render = kDefaultPlayback;
    *capture = kDefaultCapture;
    return ERROR_SUCCESS;
}

}  // extern "C"
