// Controllers, device lists, notifications, registry, processes and files.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/profile_reader.h"
#include "device/device_text.h"
#include "platform/sim/sim_platform.h"

namespace station::sim {

// --- XInput ---

std::uint32_t SimXInput::XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) {
    if (userIndex < reads.size()) ++reads[userIndex];
    if (userIndex >= pads.size() || !pads[userIndex].connected) return kERROR_DEVICE_NOT_CONNECTED;
    const SimPad& pad = pads[userIndex];
    state->dwPacketNumber = pad.packet;
    state->Gamepad = enabled ? pad.input : XINPUT_GAMEPAD{};
    return kERROR_SUCCESS;
}

std::uint32_t SimXInput::XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) {
    if (userIndex >= pads.size() || !pads[userIndex].connected) return kERROR_DEVICE_NOT_CONNECTED;
    pads[userIndex].leftMotorSent = vibration->wLeftMotorSpeed;
    pads[userIndex].rightMotorSent = vibration->wRightMotorSpeed;
    return kERROR_SUCCESS;
}

std::uint32_t SimXInput::XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                         Guid* captureGuid) {
    if (userIndex >= pads.size() || !pads[userIndex].connected) return kERROR_DEVICE_NOT_CONNECTED;
    const bool headset = pads[userIndex].headset;
    *renderGuid = headset ? RenderGuidOf(static_cast<int>(userIndex)) : Guid{};
    *captureGuid = headset ? CaptureGuidOf(static_cast<int>(userIndex)) : Guid{};
    return kERROR_SUCCESS;
}

std::uint16_t SimXInput::LeftMotor(int slot) const {
    const SimPad& p = pads[static_cast<std::size_t>(slot)];
    return enabled && p.connected ? p.leftMotorSent : 0;
}

std::uint16_t SimXInput::RightMotor(int slot) const {
    const SimPad& p = pads[static_cast<std::size_t>(slot)];
    return enabled && p.connected ? p.rightMotorSent : 0;
}

Guid SimXInput::RenderGuidOf(int slot) {
    return Guid{0x5E4D0000u + static_cast<std::uint32_t>(slot), 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
}

Guid SimXInput::CaptureGuidOf(int slot) {
    return Guid{0xCA970000u + static_cast<std::uint32_t>(slot), 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
}

// --- Notifications ---

Handle SimNotifications::RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) {
    if (failRegistration || filter.dbcc_devicetype != kDBT_DEVTYP_DEVICEINTERFACE) return 0;
    m_registered = 0xD0D0;
    return m_registered;
}

bool SimNotifications::UnregisterDeviceNotification(Handle notification) {
    if (notification == 0 || notification != m_registered) return false;
    m_registered = 0;
    return true;
}

void SimNotifications::Post(std::uint64_t event, std::vector<std::uint8_t> record) {
    if (!m_registered) return;
    Msg m;
    m.message = kWM_DEVICECHANGE;
    m.wParam = event;
    m.record = std::move(record);
    m_loop.PostMessage(std::move(m));
}

// --- Registry ---

namespace {
constexpr LSTATUS kKeyDeleted = 1018;  // ERROR_KEY_DELETED

std::vector<std::string> SplitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}
}  // namespace

bool SimRegistry::NoCase::operator()(const std::string& a, const std::string& b) const {
    return AnsiUpper(a) < AnsiUpper(b);
}

void SimRegistry::CreateKey(const std::string& path, bool locked) {
    Node* node = &m_root;
    for (const std::string& part : SplitKeyPath(path)) {
        auto& child = node->children[part];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
        }
        node = child.get();
    }
    if (node != &m_root) node->locked = node->locked || locked;
}

SimRegistry::Node* SimRegistry::Find(const std::string& path) const {
    const Node* node = &m_root;
    for (const std::string& part : SplitKeyPath(path)) {
        const auto it = node->children.find(part);
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    return const_cast<Node*>(node);
}

bool SimRegistry::KeyExists(const std::string& path) const { return Find(path) != nullptr; }

std::vector<std::string> SimRegistry::AllKeys() const {
    std::vector<std::string> out;
    std::function<void(const Node&, const std::string&)> walk = [&](const Node& n, const std::string& prefix) {
        for (const auto& [name, child] : n.children) {
            const std::string path = prefix.empty() ? child->name : prefix + "\\" + child->name;
            out.push_back(path);
            walk(*child, path);
        }
    };
    walk(m_root, "");
    std::sort(out.begin(), out.end());
    return out;
}

SimRegistry::Node* SimRegistry::Resolve(HKEY key, const char* subKey) const {
    std::string base;
    if (key != kHKEY_LOCAL_MACHINE) {
        const auto it = m_handles.find(key);
        if (it == m_handles.end()) return nullptr;
        base = it->second;
    }
    const std::string sub = subKey ? subKey : "";
    return Find(base.empty() ? sub : sub.empty() ? base : base + "\\" + sub);
}

LSTATUS SimRegistry::RegOpenKeyExA(HKEY key, const char* subKey, std::uint32_t, std::uint32_t, HKEY* result) {
    if (key != kHKEY_LOCAL_MACHINE && m_handles.count(key) == 0) return 6;  // ERROR_INVALID_HANDLE
    if (!Resolve(key, subKey)) return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND);
    std::string base = key == kHKEY_LOCAL_MACHINE ? "" : m_handles[key];
    const std::string sub = subKey ? subKey : "";
    const HKEY h = m_next++;
    m_handles[h] = base.empty() ? sub : sub.empty() ? base : base + "\\" + sub;
    *result = h;
    return 0;
}

LSTATUS SimRegistry::RegEnumKeyA(HKEY key, std::uint32_t index, char* name, std::uint32_t nameSize) {
    const auto it = m_handles.find(key);
    if (it == m_handles.end()) return 6;
    const Node* node = Find(it->second);
    if (!node) return kKeyDeleted;
    if (index >= node->children.size()) return static_cast<LSTATUS>(kERROR_NO_MORE_ITEMS);
    auto child = node->children.begin();
    std::advance(child, index);
    const std::string& n = child->second->name;
    if (n.size() + 1 > nameSize) return static_cast<LSTATUS>(kERROR_MORE_DATA);
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}

LSTATUS SimRegistry::RegDeleteKeyA(HKEY key, const char* subKey) {
    if (key != kHKEY_LOCAL_MACHINE && m_handles.count(key) == 0) return 6;
    const auto parts = SplitKeyPath(subKey ? subKey : "");
    if (parts.empty()) return static_cast<LSTATUS>(kERROR_ACCESS_DENIED);
    Node* target = Resolve(key, subKey);
    if (!target) return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND);
    if (target->locked || !target->children.empty()) return static_cast<LSTATUS>(kERROR_ACCESS_DENIED);
    std::string parentSub;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parentSub += (i ? "\\" : "") + parts[i];
    Node* parent = Resolve(key, parentSub.c_str());
    parent->children.erase(parts.back());
    return 0;
}

LSTATUS SimRegistry::RegCloseKey(HKEY key) { return m_handles.erase(key) ? 0 : 6; }

// --- Processes ---

bool SimProcesses::CreateProcessA(const std::string&, const std::string& commandLine) {
    started.push_back(commandLine);
    return false;  // there is no tool in the simulated machine
}

// --- Files ---

SimFileSystem::SimFileSystem(std::string dir) : directory(std::move(dir)) {}

std::string SimFileSystem::WorkingPath(std::string_view fileName) {
    return (std::filesystem::path(directory) / std::filesystem::path(std::string(fileName))).string();
}

bool SimFileSystem::FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::optional<std::string> SimFileSystem::ReadWholeFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) throw FileError("Cannot open file \"" + path + "\".");
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw FileError("Cannot read file \"" + path + "\".");
    return content.str();
}

void SimFileSystem::ReplaceWholeFile(const std::string& path, std::string_view content) {
    if (failWrites) throw FileError("Cannot create file \"" + path + "\".");
    if (failWritesToReport > 0 && path.size() >= 19 && path.compare(path.size() - 19, 19, "Tarvotestreport.csv") == 0) {
        --failWritesToReport;
        throw FileError("Cannot replace file \"" + path + "\".");
    }
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw FileError("Cannot create file \"" + path + "\".");
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            throw FileError("Cannot write file \"" + path + "\".");
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw FileError("Cannot create file \"" + path + "\".");
    }
}

std::uint32_t SimProfile::GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                   char* buffer, std::uint32_t size, const std::string& path) {
    std::optional<std::string> text;
    {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            text = content.str();
        }
    }
    const std::string value = ReadProfileString(text ? std::optional<std::string_view>(*text) : std::nullopt,
                                                section, key, defaultValue ? defaultValue : "", size);
    if (size == 0) return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<std::uint32_t>(value.size());
}

}  // namespace station::sim
