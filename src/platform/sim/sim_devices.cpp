// Controllers, device lists, notifications, registry, processes and files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "format/profile_reader.h"
#include "device/device_text.h"
#include "format/report_format.h"
#include "platform/sim/sim_platform.h"

namespace station::sim {

// --- XInput ---

std::uint32_t SimXInput::XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) {
    // The read is counted even when the slot is empty; only an index past the array goes
    // uncounted.
    if (userIndex < reads.size()) ++reads[userIndex];
    if (userIndex >= pads.size() || !pads[userIndex].connected) return kERROR_DEVICE_NOT_CONNECTED;
    const SimPad& pad = pads[userIndex];
    state->dwPacketNumber = pad.packet;
    // While disabled, a connected pad still answers with success and its packet number, but with a
    // neutral gamepad state.
    state->Gamepad = enabled ? pad.input : XINPUT_GAMEPAD{};
    return kERROR_SUCCESS;
}

std::uint32_t SimXInput::XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) {
    if (userIndex >= pads.size() || !pads[userIndex].connected) return kERROR_DEVICE_NOT_CONNECTED;
    // The speeds are kept even while XInput is disabled. LeftMotor and RightMotor mask them then,
    // so enabling again brings the last sent speeds back.
    pads[userIndex].leftMotorSent = vibration->wLeftMotorSpeed;
    pads[userIndex].rightMotorSent = vibration->wRightMotorSpeed;
    return kERROR_SUCCESS;
}

std::uint32_t SimXInput::XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                         Guid* captureGuid) {
    if (userIndex >= pads.size() || !pads[userIndex].connected) return kERROR_DEVICE_NOT_CONNECTED;
    // A pad without a headset still gives success, with two zero Guids. Callers must look at the
    // Guids to tell, not only at the result.
    const bool headset = pads[userIndex].headset;
    *renderGuid = headset ? RenderGuidOf(static_cast<int>(userIndex)) : Guid{};
    *captureGuid = headset ? CaptureGuidOf(static_cast<int>(userIndex)) : Guid{};
    return kERROR_SUCCESS;
}

std::uint16_t SimXInput::LeftMotor(int slot) const {
    // The slot is not range-checked here, unlike in the XInput calls above: it must be 0 to 3.
    const SimPad& p = pads[static_cast<std::size_t>(slot)];
    return enabled && p.connected ? p.leftMotorSent : 0;
}

std::uint16_t SimXInput::RightMotor(int slot) const {
    const SimPad& p = pads[static_cast<std::size_t>(slot)];
    return enabled && p.connected ? p.rightMotorSent : 0;
}

Guid SimXInput::RenderGuidOf(int slot) {
    // The slot is added to the first field, so slot 2 gives 0x5E4D0002. Capture Guids differ in
    // the first field and the last byte, so the two kinds never match.
    return Guid{0x5E4D0000u + static_cast<std::uint32_t>(slot), 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
}

Guid SimXInput::CaptureGuidOf(int slot) {
    return Guid{0xCA970000u + static_cast<std::uint32_t>(slot), 0x0001, 0x0002, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
}

// --- Notifications ---

Handle SimNotifications::RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) {
    // Zero means failure, so a valid handle must never be 0.
    if (failRegistration || filter.dbcc_devicetype != kDBT_DEVTYP_DEVICEINTERFACE) return 0;
    // There is one registration at a time. Registering again gives the same handle, and a single
    // unregister ends it.
    m_registered = 0xD0D0;
    return m_registered;
}

bool SimNotifications::UnregisterDeviceNotification(Handle notification) {
    // Zero is refused separately because m_registered is also 0 when nothing is registered, and
    // the comparison alone would accept it.
    if (notification == 0 || notification != m_registered) return false;
    m_registered = 0;
    return true;
}

void SimNotifications::Post(std::uint64_t event, std::vector<std::uint8_t> record) {
    // Without a registration the event is dropped, not kept for a later one.
    if (!m_registered) return;
    Msg m;
    m.message = kWM_DEVICECHANGE;
    m.wParam = event;
    m.record = std::move(record);
    // The message only joins the loop's queue here; the station sees it when it next takes
    // messages.
    m_loop.PostMessage(std::move(m));
}

// --- Registry ---

namespace {
constexpr LSTATUS kKeyDeleted = 1018;  // ERROR_KEY_DELETED

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives A and B. An empty path gives no parts, which the callers treat as the starting key itself.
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
    // The map takes two names as equal when neither sorts before the other, so "Abc" and "ABC" are
    // one key.
    return AnsiUpper(a) < AnsiUpper(b);
}

void SimRegistry::CreateKey(const std::string& path, bool locked) {
    Node* node = &m_root;
    for (const std::string& part : SplitKeyPath(path)) {
        // Indexing inserts a null pointer for a new name, which must be filled before the walk
        // goes on. An existing key is reused.
        auto& child = node->children[part];
        if (!child) {
            child = std::make_unique<Node>();
            // The spelling of the first creation is kept; creating the key again in other case
            // does not change it.
            child->name = part;
        }
        node = child.get();
    }
    // Only the last key of the path is locked, not its parents. A lock is never taken off by
    // creating the key again with locked false.
    if (node != &m_root) node->locked = node->locked || locked;
}

SimRegistry::Node* SimRegistry::Find(const std::string& path) const {
    // An empty path finds the root, so null means only that some part of the path is missing.
    const Node* node = &m_root;
    for (const std::string& part : SplitKeyPath(path)) {
        const auto it = node->children.find(part);
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    // The cast lets this one const lookup also serve RegDeleteKeyA, which changes the node it
    // gets.
    return const_cast<Node*>(node);
}

bool SimRegistry::KeyExists(const std::string& path) const { return Find(path) != nullptr; }

std::vector<std::string> SimRegistry::AllKeys() const {
    std::vector<std::string> out;
    // A std::function is used because the walk must call itself by name.
    std::function<void(const Node&, const std::string&)> walk = [&](const Node& n, const std::string& prefix) {
        for (const auto& [name, child] : n.children) {
            const std::string path = prefix.empty() ? child->name : prefix + "\\" + child->name;
            out.push_back(path);
            walk(*child, path);
        }
    };
    walk(m_root, "");
    // The walk follows the case-blind order of the maps. This sort compares plain bytes, so "B"
    // comes before "a" in the result.
    std::sort(out.begin(), out.end());
    return out;
}

// Handles hold paths, not nodes, so each use looks the key up afresh. A key deleted while open
// therefore gives null here instead of a dangling pointer.
SimRegistry::Node* SimRegistry::Resolve(HKEY key, const char* subKey) const {
    std::string base;
    if (key != kHKEY_LOCAL_MACHINE) {
        const auto it = m_handles.find(key);
        if (it == m_handles.end()) return nullptr;
        base = it->second;
    }
    const std::string sub = subKey ? subKey : "";
    // The separator is added only when both halves are present: "A\B" with "C" gives "A\B\C", and
    // "A\B" with an empty subkey stays "A\B".
    return Find(base.empty() ? sub : sub.empty() ? base : base + "\\" + sub);
}

LSTATUS SimRegistry::RegOpenKeyExA(HKEY key, const char* subKey, std::uint32_t, std::uint32_t, HKEY* result) {
    // The handle is checked first, so that a null from Resolve below can only mean a missing key.
    if (key != kHKEY_LOCAL_MACHINE && m_handles.count(key) == 0) return 6;  // ERROR_INVALID_HANDLE
    if (!Resolve(key, subKey)) return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND);
    std::string base = key == kHKEY_LOCAL_MACHINE ? "" : m_handles[key];
    const std::string sub = subKey ? subKey : "";
    // Each open takes a new number, even for the same path, so each one needs its own RegCloseKey.
    const HKEY h = m_next++;
    m_handles[h] = base.empty() ? sub : sub.empty() ? base : base + "\\" + sub;
    *result = h;
    return 0;
}

LSTATUS SimRegistry::RegEnumKeyA(HKEY key, std::uint32_t index, char* name, std::uint32_t nameSize) {
    const auto it = m_handles.find(key);
    if (it == m_handles.end()) return 6;
    const Node* node = Find(it->second);
    // The handle is still open but its path no longer exists.
    if (!node) return kKeyDeleted;
    // The index counts the children present now. Deleting child 0 moves child 1 to index 0, so a
    // caller that deletes as it enumerates must not step the index after a deletion.
    if (index >= node->children.size()) return static_cast<LSTATUS>(kERROR_NO_MORE_ITEMS);
    auto child = node->children.begin();
    std::advance(child, index);
    const std::string& n = child->second->name;
    // The buffer must also hold the terminator: a name of 5 characters needs a size of 6.
    if (n.size() + 1 > nameSize) return static_cast<LSTATUS>(kERROR_MORE_DATA);
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 0;
}

LSTATUS SimRegistry::RegDeleteKeyA(HKEY key, const char* subKey) {
    if (key != kHKEY_LOCAL_MACHINE && m_handles.count(key) == 0) return 6;
    const auto parts = SplitKeyPath(subKey ? subKey : "");
    // An empty subkey would mean the opened key itself, or the root, and neither can be deleted
    // this way.
    if (parts.empty()) return static_cast<LSTATUS>(kERROR_ACCESS_DENIED);
    Node* target = Resolve(key, subKey);
    if (!target) return static_cast<LSTATUS>(kERROR_FILE_NOT_FOUND);
    // Only the key's own lock counts; a locked parent does not protect its children.
    if (target->locked || !target->children.empty()) return static_cast<LSTATUS>(kERROR_ACCESS_DENIED);
    std::string parentSub;
    // All parts but the last are joined again: "A\B\C" gives "A\B". A single part gives an empty
    // path, which Resolve turns into the key the handle names.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parentSub += (i ? "\\" : "") + parts[i];
    // This cannot be null, since the target was just found beneath it.
    Node* parent = Resolve(key, parentSub.c_str());
    // Erasing frees the node, so target must not be used after this. Handles open on the key stay
    // in m_handles until closed.
    parent->children.erase(parts.back());
    return 0;
}

// Closing a handle a second time gives 6, the invalid handle code, as its entry is gone.
LSTATUS SimRegistry::RegCloseKey(HKEY key) { return m_handles.erase(key) ? 0 : 6; }

// --- Processes ---

bool SimProcesses::CreateProcessA(const std::string&, const std::string& commandLine) {
    // The command line is recorded before the refusal, so a test can see what the station tried to
    // start.
    started.push_back(commandLine);
    return false;  // there is no tool in the simulated machine
}

// --- Files ---

namespace {

namespace fs = std::filesystem;

// Every file error gets its wording here, for example: Cannot append to file "a.csv": the file is
// read-only. It never returns, so callers need no return after it.
[[noreturn]] void FailFile(const char* operation, const std::string& path, const std::string& reason) {
    throw FileError(std::string("Cannot ") + operation + " \"" + path + "\": " + reason);
}

// The reason of a failed stream operation, which sets errno.
std::string StreamReason() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

std::string NotRegular(fs::file_type type) {
    const char* kind = type == fs::file_type::directory   ? "a directory"
                       : type == fs::file_type::fifo      ? "a named pipe (FIFO)"
                       : type == fs::file_type::character || type == fs::file_type::block ? "a device"
                       : type == fs::file_type::socket    ? "a socket"
                                                          : "no file";
    return std::string("it is ") + kind + ", not a regular file";
}

// The file a path finally names: symbolic links followed to a target that
// need not exist yet.
fs::path FinalTarget(const fs::path& path) {
    fs::path current = path;
    // The limit ends a circle of links, which would otherwise be followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // symlink_status looks at the link itself. A path that does not exist is no link either,
        // so it is returned as the target of a new file.
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) FailFile("follow the link", current.string(), ec.message());
        // A relative link counts from the folder that holds it, not from the working directory:
        // /a/link to b/f gives /a/b/f.
        if (next.is_relative()) next = current.parent_path() / next;
        current = next;
    }
    FailFile("follow the link", path.string(), "too many levels of symbolic links");
}

// The file's status; std::nullopt when it does not exist.
std::optional<fs::file_status> StatusOf(const char* operation, const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // This comes before the test of ec, because a missing file can set ec too and is not a failure
    // here.
    if (st.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) FailFile(operation, path, ec.message());
    return st;
}

void CheckWritable(const char* operation, const std::string& path, const fs::file_status& st) {
    if (st.type() != fs::file_type::regular) FailFile(operation, path, NotRegular(st.type()));
    // The check is needed because a rename can replace a read-only file where only the folder's
    // permissions count, as on POSIX systems.
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) {
        FailFile(operation, path, "the file is read-only");
    }
}

}  // namespace

SimFileSystem::SimFileSystem(std::string dir) : directory(std::move(dir)) {}

std::string SimFileSystem::WorkingPath(std::string_view fileName) {
    // An absolute fileName replaces the directory altogether, by the rule of the path operator.
    return (std::filesystem::path(directory) / std::filesystem::path(std::string(fileName))).string();
}

bool SimFileSystem::FileExists(const std::string& path) {
    std::error_code ec;
    // With ec given, a failed query answers false instead of throwing. A folder counts as existing
    // too.
    return std::filesystem::exists(path, ec);
}

std::optional<std::string> SimFileSystem::ReadWholeFile(const std::string& path) {
    const auto st = StatusOf("open file", path);
    // Only a missing file gives nullopt; every other obstacle throws FileError.
    if (!st) return std::nullopt;
    // Looked at before it is opened: a FIFO would block the open.
    if (st->type() != fs::file_type::regular) FailFile("read file", path, NotRegular(st->type()));
    // The streams do not clear errno, so an old value would be reported as the reason.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) FailFile("open file", path, StreamReason());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) FailFile("read file", path, StreamReason());
    // An empty file gives an empty string, not nullopt.
    return content.str();
}

void SimFileSystem::ReplaceWholeFile(const std::string& path, std::string_view content) {
    // Renaming onto a link would replace the link itself, so the rest works on the file it leads
    // to.
    const fs::path target = FinalTarget(path);
    const std::string targetName = target.string();
    const auto old = StatusOf("write file", targetName);
    if (old) CheckWritable("write file", targetName, *old);

    // For target a.csv and counter 7 the temporary name is .a.csv.000007.tmp. The pattern with
    // XXXXXX serves error messages only.
    const std::string stem = "." + target.filename().string() + ".";
    const std::string pattern = (target.parent_path() / (stem + "XXXXXX.tmp")).string();
    // Both injected failures come before the temporary file is made, so the old content stays and
    // nothing is left behind.
    if (failWrites) FailFile("create temporary file", pattern, "the simulated disk refuses writes");
    if (failWritesToReport > 0 && target.filename() == kReportFileName) {
        --failWritesToReport;
        FailFile("replace file", targetName, "the simulated disk refuses to replace the report");
    }
    // A name no file or folder has, so nothing stale is in the way.
    static unsigned counter = 0;
    std::string temp;
    for (int attempt = 0; attempt < 1000 && temp.empty(); ++attempt) {
        char digits[8];
        // The remainder keeps the number to six digits, which with the terminator fit the 8
        // characters.
        std::snprintf(digits, sizeof digits, "%06u", ++counter % 1000000u);
        const fs::path candidate = target.parent_path() / (stem + digits + ".tmp");
        std::error_code ec;
        // symlink_status also sees a link whose target is missing, so such a name counts as taken.
        if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) temp = candidate.string();
    }
    if (temp.empty()) FailFile("create temporary file", pattern, "every temporary name is taken");
    // From here on a failure must also remove the temporary file. Only a failed open calls
    // FailFile directly.
    const auto fail = [&temp](const char* operation, const std::string& failed, const std::string& reason) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        FailFile(operation, failed, reason);
    };
    {
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) FailFile("create temporary file", pattern, StreamReason());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Flushing makes a write error show in the test below; the destructor would swallow it.
        // The stream then closes at the end of the block, before the rename, which Windows can
        // refuse for an open file.
        out.flush();
        if (!out) fail("write temporary file", temp, StreamReason());
    }
    std::error_code ec;
    if (old) {
        // The permissions are set before the rename, so the target never appears with the wrong
        // ones. A new file keeps the defaults.
        fs::permissions(temp, old->permissions(), ec);
        if (ec) fail("write temporary file", temp, ec.message());
    }
    fs::rename(temp, target, ec);
    if (ec) fail("replace file", targetName, ec.message());
}

void SimFileSystem::AppendToFile(const std::string& path, std::string_view content) {
    // A missing file passes, and the open below creates it.
    if (const auto st = StatusOf("append to file", path)) CheckWritable("append to file", path, *st);
    if (failAppends) FailFile("append to file", path, "the simulated disk refuses writes");
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) FailFile("append to file", path, StreamReason());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) FailFile("append to file", path, StreamReason());
}

std::uint32_t SimProfile::GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                                   char* buffer, std::uint32_t size, const std::string& path) {
    std::optional<std::string> text;
    {
        std::error_code ec;
        // Anything but a regular file is read as no file at all, so the reader gets nullopt and no
        // error is raised.
        if (std::filesystem::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            text = content.str();
        }
    }
    const std::string value = ReadProfileString(text ? std::optional<std::string_view>(*text) : std::nullopt,
                                                section, key, defaultValue ? defaultValue : "", size);
    // With size 0 there is no room even for the terminator, so the buffer is left alone.
    if (size == 0) return 0;
    // There is no bounds check here: the copy relies on ReadProfileString having cut the value to
    // at most size - 1 characters.
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<std::uint32_t>(value.size());
}

}  // namespace station::sim
