/*
 * Turns the simulated world and the station's form into one JSON text. StateJson builds the root
 * object and lets a helper fill in each larger part: station state, controls and slots. The values
 * are read afresh on each call and nothing is changed, so a snapshot can be taken between any two
 * steps. Station strings pass through Text, which makes them the UTF-8 that the JSON library
 * requires. Keys appear in the order in which the code inserts them, so moving a line changes the
 * file.
 */
#include "platform/sim/state_json.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/form.h"
#include "state/ansi_text.h"
#include "platform/sim/sim_platform.h"

namespace station::sim {

namespace {

using Json = nlohmann::ordered_json;

// Station text as a JSON string value.
Json Text(std::string_view text) { return Windows1252ToUtf8(text); }

// Starting from Json::array() makes an empty container come out as [] and not as null.
template <typename Container>
Json Numbers(const Container& values) {
    Json out = Json::array();
    for (const auto v : values) out.push_back(v);
    return out;
}

// For lists of std::string in the station's Windows-1252 text; each element is converted on its
// own.
template <typename Container>
Json Texts(const Container& texts) {
    Json out = Json::array();
    for (const std::string& t : texts) out.push_back(Text(t));
    return out;
}

Json StateObject(const StationState& st) {
    Json checklist = Json::array();
    // Written as 1 and 0, unlike the other flags, which come out as true and false.
    for (const bool done : st.checklist) checklist.push_back(done ? 1 : 0);
    Json o = Json::object();
    o["mode"] = st.mode;
    o["running"] = st.running;
    o["loopActive"] = st.loopActive;
    o["quitLoop"] = st.quitLoop;
    o["stalled"] = st.stalled;
    o["stage"] = st.stage;
    o["countdown"] = st.countdown;
    o["serial"] = Text(st.serial);
    o["repeatSerial"] = st.repeatSerial;
    o["buttonsPassed"] = st.buttonsPassed;
    o["headsetSeen"] = st.headsetSeen;
    o["checklist"] = std::move(checklist);
    o["leftSweep"] = Numbers(st.leftSweep);
    o["rightSweep"] = Numbers(st.rightSweep);
    o["ledAnswer"] = st.ledAnswer;
    o["vibrationAnswer"] = st.vibrationAnswer;
    o["audioAnswer"] = st.audioAnswer;
    o["ledSeconds"] = st.ledSeconds;
    o["buttonSeconds"] = st.buttonSeconds;
    o["vibrationSeconds"] = st.vibrationSeconds;
    o["audioSeconds"] = st.audioSeconds;
    o["directionWindows"] = Numbers(st.directionWindows);
    return o;
}

// Each reference c is used only until the next key is added to controls: ordered_json keeps its
// members in a vector, so an insertion may move them and leave an older reference dangling.
Json ControlsObject(const TForm1& form) {
    Json controls = Json::object();
    {
        Json& c = controls["RadioGroup1"];
        c["caption"] = Text(form.RadioGroup1.caption);
        c["visible"] = form.RadioGroup1.visible;
        c["enabled"] = form.RadioGroup1.enabled;
        c["itemIndex"] = form.RadioGroup1.itemIndex;
    }
    {
        Json& c = controls["Button1"];
        c["caption"] = Text(form.Button1.caption);
        c["visible"] = form.Button1.visible;
        c["enabled"] = form.Button1.enabled;
        c["tag"] = form.Button1.tag;
    }
    {
        Json& c = controls["CheckBox1"];
        c["caption"] = Text(form.CheckBox1.caption);
        c["visible"] = form.CheckBox1.visible;
        c["enabled"] = form.CheckBox1.enabled;
        c["checked"] = form.CheckBox1.checked;
    }
    // The control's own name is the key, so two controls with one name would share a single entry.
    for (const Control* label : {&form.Label1, &form.Label2, &form.Label3, &form.Label4, &form.Label5}) {
        Json& c = controls[label->name];
        c["caption"] = Text(label->caption);
        c["visible"] = label->visible;
        c["fontColor"] = Text(ColorName(label->font.color));
    }
    for (const Control* panel : {&form.Panel1, &form.Panel2, &form.Panel3, &form.Panel4, &form.Panel5}) {
        Json& c = controls[panel->name];
        c["caption"] = Text(panel->caption);
        c["visible"] = panel->visible;
        c["color"] = Text(ColorName(panel->color));
        c["fontColor"] = Text(ColorName(panel->font.color));
    }
    // Indexing a missing key yields null, which becomes an object on the second index; no separate
    // set-up is needed.
    controls["Timer2"]["enabled"] = form.Timer2.enabled;
    return controls;
}

// Puts what the program believes beside what the simulation knows: connected, pollResult and the
// two offsets come from the form, the rest from the world. The array position is the slot number.
Json SlotsArray(const SimWorld& world, const TForm1& form) {
    Json slots = Json::array();
    for (int i = 0; i < kSlotCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const ControllerSlot& slot = form.controllerSlots[index];
        const SimSound::SlotAudio audio = world.sound.Audio(i);
        Json s = Json::object();
        s["connected"] = slot.connected;
        s["pollResult"] = slot.pollResult;
        s["reads"] = world.xinput.reads[index];
        s["leftMotor"] = world.xinput.LeftMotor(i);
        s["rightMotor"] = world.xinput.RightMotor(i);
        // One setting for the whole of xinput, repeated in every slot.
        s["xinputEnabled"] = world.xinput.enabled;
        // Taken after the plain members are in, and s gets no further key while a is in use, so
        // the reference stays valid.
        Json& a = s["audio"];
        a["open"] = audio.open;
        a["running"] = audio.running;
        a["blocksMoved"] = audio.blocksMoved;
        a["nextCaptureOffset"] = slot.nextCaptureOffset;
        a["nextRenderOffset"] = slot.nextRenderOffset;
        slots.push_back(std::move(s));
    }
    return slots;
}

}  // namespace

// Nothing is written to disk here; the caller gets the text.
std::string StateJson(const SimWorld& world, const TForm1& form, bool ended) {
    Json state = Json::object();
    state["t"] = world.loop.now;
    state["ended"] = ended;
    state["windowShown"] = world.app.windowShown;
    state["errors"] = Texts(world.app.errors);
    // Only the number of waiting lines is given, not their text.
    state["pendingReportLines"] = form.run.reportQueue.Size();
    state["state"] = StateObject(form.st);
    state["controls"] = ControlsObject(form);
    state["slots"] = SlotsArray(world, form);
    state["devicesOpen"] = form.devicesOpen;
    state["purges"] = form.purges;
    state["registry"] = Texts(world.registry.AllKeys());
    state["started"] = Texts(world.processes.started);
    // Indents by two spaces; the last argument escapes everything outside ASCII, so the file reads
    // the same under any ASCII-based encoding.
    return state.dump(2, ' ', true) + "\n";
}

}  // namespace station::sim
