#include "platform/sim/state_json.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/form.h"
#include "platform/sim/sim_platform.h"

namespace station::sim {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes it leaves undefined keep
// their C1 code points, as Windows converts them.
constexpr std::array<std::uint16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string Bool(bool b) { return b ? "true" : "false"; }

template <typename T>
std::string Number(T v) {
    return std::to_string(v);
}

// A JSON object whose values are JSON text already.
class Object {
public:
    Object& Add(std::string_view key, std::string value) {
        m_fields.emplace_back(JsonString(key), std::move(value));
        return *this;
    }
    // {"a": 1, "b": 2}
    std::string Inline() const {
        std::string out = "{";
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (i) out += ", ";
            out += m_fields[i].first + ": " + m_fields[i].second;
        }
        return out + "}";
    }
    // One field a line, for an object that starts at column `indent`.
    std::string Block(std::size_t indent) const {
        const std::string pad(indent + 2, ' ');
        std::string out = "{\n";
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            out += pad + m_fields[i].first + ": " + m_fields[i].second;
            out += i + 1 < m_fields.size() ? ",\n" : "\n";
        }
        return out + std::string(indent, ' ') + "}";
    }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

template <typename Container, typename F>
std::string InlineArray(const Container& items, F&& toJson) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += toJson(item);
    }
    return out + "]";
}

// An array with one element a line (elements are JSON text already).
std::string BlockArray(const std::vector<std::string>& items, std::size_t indent) {
    if (items.empty()) return "[]";
    const std::string pad(indent + 2, ' ');
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += pad + items[i];
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    return out + std::string(indent, ' ') + "]";
}

std::string Strings(const std::vector<std::string>& texts, std::size_t indent) {
    std::vector<std::string> items;
    items.reserve(texts.size());
    for (const std::string& t : texts) items.push_back(JsonString(t));
    return BlockArray(items, indent);
}

std::string ColorJson(station::Color c) { return JsonString(ColorName(c)); }

std::string StateObject(const StationState& st) {
    const auto integer = [](auto v) { return Number(v); };
    const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    return Object()
        .Add("mode", Number(st.mode))
        .Add("running", Bool(st.running))
        .Add("loopActive", Bool(st.loopActive))
        .Add("quitLoop", Bool(st.quitLoop))
        .Add("stalled", Bool(st.stalled))
        .Add("stage", Number(st.stage))
        .Add("countdown", Number(st.countdown))
        .Add("serial", JsonString(st.serial))
        .Add("repeatSerial", Bool(st.repeatSerial))
        .Add("buttonsPassed", Bool(st.buttonsPassed))
        .Add("headsetSeen", Bool(st.headsetSeen))
        .Add("checklist", InlineArray(st.checklist, flag))
        .Add("leftSweep", InlineArray(st.leftSweep, integer))
        .Add("rightSweep", InlineArray(st.rightSweep, integer))
        .Add("ledAnswer", Number(st.ledAnswer))
        .Add("vibrationAnswer", Number(st.vibrationAnswer))
        .Add("audioAnswer", Number(st.audioAnswer))
        .Add("ledSeconds", Number(st.ledSeconds))
        .Add("buttonSeconds", Number(st.buttonSeconds))
        .Add("vibrationSeconds", Number(st.vibrationSeconds))
        .Add("audioSeconds", Number(st.audioSeconds))
        .Add("directionWindows", InlineArray(st.directionWindows, integer))
        .Block(2);
}

std::string ControlsObject(const TForm1& form) {
    Object controls;
    controls.Add("RadioGroup1", Object()
                                    .Add("caption", JsonString(form.RadioGroup1.caption))
                                    .Add("visible", Bool(form.RadioGroup1.visible))
                                    .Add("enabled", Bool(form.RadioGroup1.enabled))
                                    .Add("itemIndex", Number(form.RadioGroup1.itemIndex))
                                    .Inline());
    controls.Add("Button1", Object()
                                .Add("caption", JsonString(form.Button1.caption))
                                .Add("visible", Bool(form.Button1.visible))
                                .Add("enabled", Bool(form.Button1.enabled))
                                .Add("tag", Number(form.Button1.tag))
                                .Inline());
    controls.Add("CheckBox1", Object()
                                  .Add("caption", JsonString(form.CheckBox1.caption))
                                  .Add("visible", Bool(form.CheckBox1.visible))
                                  .Add("enabled", Bool(form.CheckBox1.enabled))
                                  .Add("checked", Bool(form.CheckBox1.checked))
                                  .Inline());
    for (const Control* label : {&form.Label1, &form.Label2, &form.Label3, &form.Label4, &form.Label5}) {
        controls.Add(label->name, Object()
                                      .Add("caption", JsonString(label->caption))
                                      .Add("visible", Bool(label->visible))
                                      .Add("fontColor", ColorJson(label->font.color))
                                      .Inline());
    }
    for (const Control* panel : {&form.Panel1, &form.Panel2, &form.Panel3, &form.Panel4, &form.Panel5}) {
        controls.Add(panel->name, Object()
                                      .Add("caption", JsonString(panel->caption))
                                      .Add("visible", Bool(panel->visible))
                                      .Add("color", ColorJson(panel->color))
                                      .Add("fontColor", ColorJson(panel->font.color))
                                      .Inline());
    }
    controls.Add("Timer2", Object().Add("enabled", Bool(form.Timer2.enabled)).Inline());
    return controls.Block(2);
}

std::string SlotsArray(const SimWorld& world, const TForm1& form) {
    std::vector<std::string> slots;
    for (int i = 0; i < kSlotCount; ++i) {
        const ControllerSlot& slot = form.controllerSlots[static_cast<std::size_t>(i)];
        const SimSound::SlotAudio audio = world.sound.Audio(i);
        slots.push_back(Object()
                            .Add("connected", Bool(slot.connected))
                            .Add("pollResult", Number(slot.pollResult))
                            .Add("reads", Number(world.xinput.reads[static_cast<std::size_t>(i)]))
                            .Add("leftMotor", Number(world.xinput.LeftMotor(i)))
                            .Add("rightMotor", Number(world.xinput.RightMotor(i)))
                            .Add("xinputEnabled", Bool(world.xinput.enabled))
                            .Add("audio", Object()
                                              .Add("open", Bool(audio.open))
                                              .Add("running", Bool(audio.running))
                                              .Add("blocksMoved", Number(audio.blocksMoved))
                                              .Add("nextCaptureOffset", Number(slot.nextCaptureOffset))
                                              .Add("nextRenderOffset", Number(slot.nextRenderOffset))
                                              .Inline())
                            .Inline());
    }
    return BlockArray(slots, 2);
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (u >= 0x20 && u < 0x7F) {
            out += ch;
            continue;
        }
        const unsigned code = u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : u;
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", code);
        out += escape;
    }
    return out + "\"";
}

std::string StateJson(const SimWorld& world, const TForm1& form, bool ended) {
    return Object()
               .Add("t", Number(world.loop.now))
               .Add("ended", Bool(ended))
               .Add("windowShown", Bool(world.app.windowShown))
               .Add("errors", Strings(world.app.errors, 2))
               .Add("pendingReportLines", Number(form.reportQueue.Size()))
               .Add("state", StateObject(form.st))
               .Add("controls", ControlsObject(form))
               .Add("slots", SlotsArray(world, form))
               .Add("devicesOpen", Bool(form.devicesOpen))
               .Add("purges", Number(form.purges))
               .Add("registry", Strings(world.registry.AllKeys(), 2))
               .Add("started", Strings(world.processes.started, 2))
               .Block(0) +
           "\n";
}

}  // namespace station::sim
