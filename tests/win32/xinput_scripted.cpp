// Stands in for xinput1_3.dll in the whole-unit check: user index 0 is a
// wired controller whose operator follows the prompts on the station's
// window. The station calls XInput on its window thread, so the pad reads
// the prompt (Label1) straight from the window:
//
//   "LED Active ?", "Vibration Active ?", "Audio Active ?"  A held (yes)
//   "Button Test"                                           every button alone, both triggers
//                                                           through their eight levels, both
//                                                           sticks through their eight directions,
//                                                           each step held for 80 ms (several of
//                                                           the station's 20 ms ticks, which may
//                                                           poll more than once), over and over
//   "Device Not Connect"                                    unplugged (not connected)
//   anything else                                           at rest
//
// No headset. Indices 1 to 3 are empty. Exported by ordinal only
// (xinput_scripted.def), as the station takes them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <xinput.h>

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr int kLabel1Id = 103;  // the fourth control of the form (station_window.cpp)
constexpr ULONGLONG kStepMs = 80;

struct Step {
    WORD buttons;
    BYTE lt, rt;
    SHORT lx, ly, rx, ry;
};

// The button stage, one step every kStepMs. The stick positions lie inside the
// direction windows of the sample padset.ini (and outside the dead zone).
constexpr std::array<Step, 30> kButtonStage{{
    {XINPUT_GAMEPAD_DPAD_UP, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_DPAD_DOWN, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_DPAD_LEFT, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_DPAD_RIGHT, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_START, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_BACK, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_LEFT_THUMB, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_RIGHT_THUMB, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_LEFT_SHOULDER, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_RIGHT_SHOULDER, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_A, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_B, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_X, 0, 0, 0, 0, 0, 0},
    {XINPUT_GAMEPAD_Y, 0, 0, 0, 0, 0, 0},
    // Both triggers slowly through the eight levels of 32.
    {0, 16, 16, 0, 0, 0, 0},
    {0, 48, 48, 0, 0, 0, 0},
    {0, 80, 80, 0, 0, 0, 0},
    {0, 112, 112, 0, 0, 0, 0},
    {0, 144, 144, 0, 0, 0, 0},
    {0, 176, 176, 0, 0, 0, 0},
    {0, 208, 208, 0, 0, 0, 0},
    {0, 240, 240, 0, 0, 0, 0},
    // Both sticks: left, right, up, down, then the diagonals.
    {0, 0, 0, -30000, 0, -30000, 0},
    {0, 0, 0, 30000, 0, 30000, 0},
    {0, 0, 0, 0, 30000, 0, 30000},
    {0, 0, 0, 0, -30000, 0, -30000},
    {0, 0, 0, -24000, 24000, -24000, 24000},
    {0, 0, 0, 24000, 24000, 24000, 24000},
    {0, 0, 0, -24000, -24000, -24000, -24000},
    {0, 0, 0, 24000, -24000, 24000, -24000},
}};

HWND g_station = nullptr;
DWORD g_packet = 0;

BOOL CALLBACK FindOwnWindow(HWND hwnd, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[32] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (pid == GetCurrentProcessId() && std::strcmp(cls, "StationForm") == 0) {
        g_station = hwnd;
        return FALSE;
    }
    return TRUE;
}

std::string Prompt() {
    if (!g_station || !IsWindow(g_station)) {
        g_station = nullptr;
        EnumWindows(FindOwnWindow, 0);
    }
    HWND label = g_station ? GetDlgItem(g_station, kLabel1Id) : nullptr;
    if (!label || !IsWindowVisible(label)) return {};
    char text[128] = {};
    GetWindowTextA(label, text, sizeof text);
    return text;
}

bool Begins(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" {

DWORD WINAPI ScriptedGetState(DWORD userIndex, XINPUT_STATE* state) {
    if (userIndex != 0) return ERROR_DEVICE_NOT_CONNECTED;
    const std::string prompt = Prompt();
    if (Begins(prompt, "Device Not Connect")) return ERROR_DEVICE_NOT_CONNECTED;
    Step step{};
    if (Begins(prompt, "LED Active") || Begins(prompt, "Vibration Active") || Begins(prompt, "Audio Active")) {
        step.buttons = XINPUT_GAMEPAD_A;
    } else if (Begins(prompt, "Button Test")) {
        step = kButtonStage[static_cast<std::size_t>(GetTickCount64() / kStepMs) % kButtonStage.size()];
    }
    ZeroMemory(state, sizeof *state);
    state->dwPacketNumber = ++g_packet;
    state->Gamepad.wButtons = step.buttons;
    state->Gamepad.bLeftTrigger = step.lt;
    state->Gamepad.bRightTrigger = step.rt;
    state->Gamepad.sThumbLX = step.lx;
    state->Gamepad.sThumbLY = step.ly;
    state->Gamepad.sThumbRX = step.rx;
    state->Gamepad.sThumbRY = step.ry;
    return ERROR_SUCCESS;
}

DWORD WINAPI ScriptedSetState(DWORD userIndex, XINPUT_VIBRATION*) {
    return userIndex == 0 ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

void WINAPI ScriptedEnable(BOOL) {}

// No headset: a zero render device.
DWORD WINAPI ScriptedGetDSoundAudioDeviceGuids(DWORD userIndex, GUID* render, GUID* capture) {
    if (userIndex != 0) return ERROR_DEVICE_NOT_CONNECTED;
    ZeroMemory(render, sizeof *render);
    ZeroMemory(capture, sizeof *capture);
    return ERROR_SUCCESS;
}

}  // extern "C"
