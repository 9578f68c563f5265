// Serial lookup, arrival and removal, the registry purge and the loopback.
#include "audio/loopback.h"
#include "device/device_text.h"
#include "device/purge.h"
#include "station_fixture.h"

namespace station::testing {
namespace {

// Runs the station's form against a simulated platform and checks what device events do to it.
// Tests schedule actions with At at virtual milliseconds, and RunUntil then plays them; checks
// inside an At see the state at that moment, those after RunUntil the final one. The serial, purge
// and loopback tests mostly call the form or the audio functions directly and then inspect the
// simulated devices, registry, processes and sound objects. Several also check that no list,
// handle, event or sound object stays open.
const std::string kPrefix = "\\\\?\\USB#VID_045E&PID_028E#";
// Follows the serial in the test paths. kPrefix is 26 characters long, so the X after it is
// character 27 and the serial starts at 28.
const std::string kClass = "#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}";

// --- Serial lookup ------------------------------------------------------------

class SerialTest : public StationTest {
protected:
    // Replaces the simulated device list, runs one lookup and returns the serial. failDetail holds
    // zero-based positions in paths whose detail query is to fail.
    std::string Lookup(std::vector<std::string> paths, std::set<std::size_t> failDetail = {}) {
        world.setupApi.presentPaths = std::move(paths);
        world.setupApi.failDetailAt = std::move(failDetail);
        // The seed separates two outcomes: "keep" means the lookup wrote nothing, while an empty
        // result means it found a match with no characters at the serial's place.
        form.st.serial = "keep";
        form.ReadSerialNumber();
        // Checked on every call, so the device list has to be closed after failures and early
        // matches as well.
        EXPECT_EQ(world.setupApi.OpenLists(), 0u);
        return form.st.serial;
    }
};

TEST_F(SerialTest, TakesCharacters28To33OfTheFirstMatchingPath) {
    EXPECT_EQ(Lookup({}), "keep");
    EXPECT_EQ(Lookup({kPrefix + "X3F2A9C" + kClass}), "3F2A9C");
    EXPECT_EQ(Lookup({"\\\\?\\usb#vid_045e&pid_028e#x3f2a9c" + kClass}), "3F2A9C");  // lower case
    EXPECT_EQ(Lookup({"\\\\?\\USB#VID_045E&PID_028F#X111111" + kClass, kPrefix + "X222222" + kClass}), "222222");
    EXPECT_EQ(Lookup({kPrefix + "XAAAAAA" + kClass, kPrefix + "XBBBBBB" + kClass}), "AAAAAA");  // first wins
    EXPECT_EQ(Lookup({kPrefix + "XAB"}), "AB");                                                  // 30 characters
    EXPECT_EQ(Lookup({kPrefix.substr(0, 26)}), "");                                             // shorter than 28
    EXPECT_EQ(Lookup({kPrefix + "XAAAAAA" + kClass, kPrefix + "XBBBBBB" + kClass}, {0}), "BBBBBB");  // detail fails
}

TEST_F(SerialTest, AFailedClassQueryLeavesTheSerialAlone) {
    world.setupApi.failClassDevs = true;
    EXPECT_EQ(Lookup({kPrefix + "X3F2A9C" + kClass}), "keep");
}

TEST(DeviceText, NotificationRecordsAreReadWithinTheirOwnSize) {
    auto record = MakeDeviceInterfaceRecord("\\\\?\\USB#VID_045E&PID_028E#X1");
    EXPECT_EQ(ReadBroadcastName(record), "\\\\?\\USB#VID_045E&PID_028E#X1");
    // A name without its terminating zero stops at the record's end.
    record.pop_back();
    // Only the low byte of the size field is rewritten, which is enough because the record is
    // shorter than 256 bytes.
    record[0] = static_cast<std::uint8_t>(record.size());
    EXPECT_EQ(ReadBroadcastName(record), "\\\\?\\USB#VID_045E&PID_028E#X1");
    // A record that says it is shorter than the bytes at hand is read to its size.
    record[0] = 28 + 4;
    EXPECT_EQ(ReadBroadcastName(record), "\\\\?\\");
    // A record shorter than its header says is read to the bytes at hand only.
    record[0] = 200;
    record.resize(30);
    EXPECT_EQ(ReadBroadcastName(record), "\\\\");
    EXPECT_FALSE(ReadBroadcastHeader(std::vector<std::uint8_t>(8, 0)).has_value());
    EXPECT_TRUE(IsControllerName("\\\\?\\usb#vid_045e&pid_028e#anything"));
    EXPECT_FALSE(IsControllerName("\\\\?\\USB#VID_045E&PID_028F#X"));
    // A name that ends inside the product id is no match, and comparing it must not read past its
    // end.
    EXPECT_FALSE(IsControllerName("\\\\?\\USB#VID_045E&PID_028"));
}

// --- Arrival and removal ---------------------------------------------------------

class HotPlugTest : public StationTest {
protected:
    void Start(int radioItem) {
        // radioItem is captured by copy because the action runs after Start has returned. The mode
        // is chosen at 10 and the run begins at 20, since the button acts on the mode already
        // selected.
        At(10, [=, this] { world.ClickRadio(radioItem); });
        At(20, [&] { world.ClickButton1(); });
    }
};

// Start is not called, so arrival and removal must leave the serial, the purge count and the stage
// as they were.
TEST_F(HotPlugTest, NothingHappensWithoutARun) {
    At(100, [&] { world.Plug(0, "X3F2A9C"); });
    At(200, [&] { world.Unplug(0); });
    RunUntil(300);
    EXPECT_EQ(form.st.serial, "");
    EXPECT_EQ(form.purges, 0);
    EXPECT_EQ(form.st.stage, 0);
}

TEST_F(HotPlugTest, InFreeModeAnArrivalOnlyReReadsTheSerial) {
    Start(0);
    At(100, [&] { world.Plug(0, "X3F2A9C"); });
    At(200, [&] { EXPECT_EQ(form.st.serial, "3F2A9C"); });
    // In this mode a removal neither purges the registry nor leaves the free-run stage, unlike the
    // test mode below.
    At(300, [&] { world.Unplug(0); });
    RunUntil(400);
    EXPECT_EQ(form.purges, 0);
    EXPECT_EQ(form.st.stage, kStageFreeRun);
}

TEST_F(HotPlugTest, UnplugInTestModeStopsTheTestAndTheNextUnitReArmsIt) {
    // Gives the purge something to delete, so its effect can be seen in the registry after the
    // removal.
    world.registry.CreateKey("SYSTEM\\ControlSet001\\Enum\\USB\\VID_045E&PID_028E\\X3F2A9C");
    world.Plug(0, "X3F2A9C");
    Start(1);
    At(2500, [&] {
        world.Unplug(0);
        // The button stays pressed through the check at 4000, which would show a verdict if input
        // were still judged.
        SetPad(0, kXInputA);  // nothing judged while unplugged
    });
    At(2600, [&] {
        EXPECT_EQ(form.st.stage, kStageUnplugged);
        EXPECT_EQ(form.Label1.caption, "Device Not Connect");
        EXPECT_EQ(form.purges, 1);
        EXPECT_FALSE(world.registry.KeyExists("SYSTEM\\ControlSet001\\Enum\\USB\\VID_045E&PID_028E"));
        EXPECT_TRUE(world.registry.KeyExists("SYSTEM\\ControlSet001\\Enum\\USB"));
        // One purge starts the tool 18 times, six steps for each of three control sets, so a
        // second purge would show here as 36.
        EXPECT_EQ(world.processes.started.size(), 18u);
    });
    At(4000, [&] { EXPECT_EQ(form.Label1.caption, "Device Not Connect"); });
    // The new unit arrives in another slot and with another serial, so neither may be carried over
    // from the first.
    At(4100, [&] { world.Plug(1, "XBBBBBB"); });
    At(4150, [&] {
        EXPECT_EQ(form.st.serial, "BBBBBB");
        EXPECT_EQ(form.st.stage, kStageLed);
        EXPECT_EQ(form.Label1.caption, "LED Active ? Yes(A) / No(B)------Timer : 50");
    });
    // The stage clock kept its phase: the first tick of the new test comes at 5020.
    At(5030, [&] { EXPECT_EQ(form.st.countdown, 49); });
    RunUntil(5100);
}

TEST_F(HotPlugTest, OtherDevicesAndRecordsAreLeftAlone) {
    world.Plug(0, "X3F2A9C");
    Start(1);
    At(100, [&] {
        // The first name has another product id, the second another vendor, and the third record
        // announces a volume instead of a device interface.
        world.Notify(kDBT_DEVICEREMOVECOMPLETE, "\\\\?\\USB#VID_045E&PID_0719#X1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
        world.Notify(kDBT_DEVICEARRIVAL, "\\\\?\\USB#VID_046D&PID_C52B#X1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
        world.NotifyVolumeArrival();
    });
    // This comes after the tick at 1020. A wrong re-arm here would put the countdown back to 50,
    // and the next tick, at 2020, is too late to hide it.
    At(1500, [&] { world.Plug(1, "X2", false, "028F"); });
    RunUntil(2000);
    EXPECT_EQ(form.purges, 0);
    EXPECT_EQ(form.st.stage, kStageLed);
    EXPECT_EQ(form.st.countdown, 49);  // one tick since Start: never re-armed
}

TEST_F(HotPlugTest, ALowerCaseRemovalIsRecognised) {
    world.Plug(0, "X3F2A9C");
    Start(1);
    At(100, [&] {
        // Sends just the notification and leaves the simulated pad plugged in, so the name in the
        // record alone has to bring about the change of stage.
        world.Notify(kDBT_DEVICEREMOVECOMPLETE, "\\\\?\\usb#vid_045e&pid_028e#x3f2a9c#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    });
    RunUntil(200);
    EXPECT_EQ(form.st.stage, kStageUnplugged);
}

TEST_F(HotPlugTest, ASecondPadDuringATestRestartsIt) {
    world.Plug(0, "XAAAAAA");
    Start(1);
    // Ticks at 1020 and 2020 have brought the countdown to 48 by now, so the 50 found at the end
    // proves a restart.
    At(2500, [&] { world.Plug(1, "XBBBBBB"); });
    RunUntil(2600);
    EXPECT_EQ(form.st.stage, kStageLed);
    EXPECT_EQ(form.st.countdown, 50);
    EXPECT_EQ(form.st.serial, "AAAAAA");  // the first matching interface in platform order
}

// --- Registry purge --------------------------------------------------------------

class PurgeTest : public StationTest {};

TEST_F(PurgeTest, DeletesOnlyTheControllersKeysByEachRule) {
    const std::string usb = "SYSTEM\\ControlSet001\\Enum\\USB\\";
    const std::string hid = "SYSTEM\\ControlSet002\\Enum\\HID\\";
    const std::string cls = "SYSTEM\\ControlSet003\\Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}";
    const std::string dc = "SYSTEM\\ControlSet001\\Control\\DeviceClasses\\{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}\\";
    struct Case {
        std::string key;
        bool gone;
    };
    // Under Enum the id must open the key name, in either case. Under the Class key each subkey
    // goes, whatever its name. Under DeviceClasses the id must follow exactly eight characters,
    // such as "##?#USB#" or "12345678", so an id at the very start is kept.
    const std::vector<Case> cases = {
        {usb + "VID_045E&PID_028E\\6&1\\Device Parameters", true},
        {usb + "vid_045e&pid_028e", true},
        {usb + "VID_045E&PID_028F", false},
        {usb + "VID_045E&PID_028", false},
        {hid + "VID_045E&PID_028E&IG_00\\7&2", true},
        {hid + "VID_045E&PID_028F&IG_00", false},
        {cls + "\\0000\\Settings", true},
        {cls + "\\0001", true},
        {dc + "##?#USB#VID_045E&PID_028E#X1#{ec87f1e3}", true},
        {dc + "12345678VID_045E&PID_028E", true},
        {dc + "##?#USB#VID_045E&PID_028F#X1", false},
        {dc + "VID_045E&PID_028E-at-the-start", false},
    };
    // The keys are all created before a single purge, so those to be kept stand beside those to be
    // deleted. A key with a deeper path also checks that its whole subtree goes.
    for (const Case& c : cases) world.registry.CreateKey(c.key);
    form.PurgeDeviceRegistry();
    for (const Case& c : cases) EXPECT_EQ(!world.registry.KeyExists(c.key), c.gone) << c.key;
    // The keys named by the steps themselves stay.
    EXPECT_TRUE(world.registry.KeyExists(cls));
    EXPECT_TRUE(world.registry.KeyExists(usb));
    EXPECT_EQ(world.registry.OpenHandles(), 0u);
}

TEST_F(PurgeTest, NeighboursAreBothDeletedAndAnUndeletableKeyIsPassedOver) {
    const std::string usb = "SYSTEM\\ControlSet001\\Enum\\USB\\";
    world.registry.CreateKey(usb + "VID_045E&PID_028E&MI_00");
    // Deleting during enumeration by index moves later keys down one place. An index that advanced
    // after a deletion would skip a neighbour, and one that stayed after a failed deletion would
    // never get past this locked key.
    world.registry.CreateKey(usb + "VID_045E&PID_028E&MI_01", /*locked=*/true);
    world.registry.CreateKey(usb + "VID_045E&PID_028E&MI_02");
    world.registry.CreateKey(usb + "VID_045E&PID_028E&MI_03");
    const std::string cls = "SYSTEM\\ControlSet001\\Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}\\";
    world.registry.CreateKey(cls + "0000");
    world.registry.CreateKey(cls + "0001", true);
    world.registry.CreateKey(cls + "0002");
    form.PurgeDeviceRegistry();
    // Comparing the complete list shows that the locked keys and their parents are what remains,
    // and that nothing else was removed or created.
    EXPECT_EQ(world.registry.AllKeys(),
              (std::vector<std::string>{"SYSTEM", "SYSTEM\\ControlSet001", "SYSTEM\\ControlSet001\\Control",
                                        "SYSTEM\\ControlSet001\\Control\\Class",
                                        "SYSTEM\\ControlSet001\\Control\\Class\\{D61CA365-5AF4-4486-998B-9DB4734C6CA3}",
                                        cls + "0001", "SYSTEM\\ControlSet001\\Enum", "SYSTEM\\ControlSet001\\Enum\\USB",
                                        usb + "VID_045E&PID_028E&MI_01"}));
}

TEST_F(PurgeTest, StartsTheToolEighteenTimesWithItsPathQuoted) {
    // The blank in the folder name is what makes the quotes around the program path necessary.
    const std::string blankDir = (dir.path() / "Station Dir").string();
    world.files.directory = blankDir;
    form.PurgeDeviceRegistry();
    // Must stop the test on a wrong count, because the loop below indexes all 18 entries.
    ASSERT_EQ(world.processes.started.size(), 18u);
    const char* sets[] = {"001", "002", "003"};
    // The order is part of the check: the second set has Control\Class before its second Enum, the
    // other two after it.
    const char* branches[3][6] = {{"Enum", "Enum", "Control\\Class", "Control\\DeviceClasses", "Control\\DeviceClasses", "Control\\DeviceClasses"},
                                  {"Enum", "Control\\Class", "Enum", "Control\\DeviceClasses", "Control\\DeviceClasses", "Control\\DeviceClasses"},
                                  {"Enum", "Enum", "Control\\Class", "Control\\DeviceClasses", "Control\\DeviceClasses", "Control\\DeviceClasses"}};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < 6; ++i) {
            // Entry s * 6 + i is step i of set s, so entry 7 is ControlSet002 with Control\Class.
            EXPECT_EQ(world.processes.started[static_cast<std::size_t>(s * 6 + i)],
                      "\"" + blankDir + "\\setacl.exe\" MACHINE\\SYSTEM\\ControlSet" + sets[s] + "\\" + branches[s][i] +
                          " /registry /grant administrator /full");
        }
    }
    // The program field holds the bare path; quotes belong to the full command line only.
    EXPECT_EQ(PurgeToolCommand("C:\\Station", kPurgeSteps[0].commandTail).program, "C:\\Station\\setacl.exe");
}

TEST_F(PurgeTest, Button2RunsThePurge) {
    At(10, [&] { world.ClickButton2(); });
    RunUntil(20);
    EXPECT_EQ(form.purges, 1);
}

// --- Headset loopback ------------------------------------------------------------

class LoopbackTest : public StationTest {
protected:
    // Opens slot 0's headset audio directly, as OpenDevices does.
    void Open() {
        // Resets the simulated pad, so Open can be called again within one test.
        Pad(0) = sim::SimPad{};
        Pad(0).connected = true;
        Pad(0).headset = true;
        // Must come before InitHeadsetAudio, which works from what the slot knows about its pad; a
        // slot without a headset gets kS_FALSE instead.
        form.PollControllers();
        // A fatal assertion inside a helper returns from the helper only, so the calling test goes
        // on after a failure here.
        ASSERT_EQ(InitHeadsetAudio(audio, form.controllerSlots[0], 1), kS_OK);
    }
    ControllerSlot& Slot() { return form.controllerSlots[0]; }
    // The fixture's base class is constructed before this member, so form is ready when Audio() is
    // called.
    AudioDevices audio = form.Audio();
};

// Everything follows from the block of 5512 bytes: 16 blocks to capture, 8 to render. Position i
// marks the last byte of its block, (i + 1) * 5512 - 1, so the sixteenth is 88191, the last byte
// of the buffer.
TEST_F(LoopbackTest, SizesAndNotificationOffsets) {
    Open();
    EXPECT_EQ(Slot().notifySize, 5512u);
    EXPECT_EQ(Slot().captureBufferBytes, 88192u);
    EXPECT_EQ(Slot().renderBufferBytes, 44096u);
    EXPECT_EQ(Slot().notifyPositions[0].dwOffset, 5511u);
    EXPECT_EQ(Slot().notifyPositions[1].dwOffset, 11023u);
    EXPECT_EQ(Slot().notifyPositions[15].dwOffset, 88191u);
    FreeHeadsetAudio(audio, form.controllerSlots[0]);
    EXPECT_EQ(world.sound.LiveObjects(), 0u);
    EXPECT_EQ(world.loop.OpenEvents(), 0u);
}

TEST_F(LoopbackTest, StartRoundsTheCaptureCursorAndWritesTwoBlocksAhead) {
    struct Case {
        std::uint64_t cursorMs;  // virtual time since the capture buffer started
        std::uint32_t capture, render;
    };
    // 12000 bytes are captured after 272.1 ms, 80000 after 1814 ms.
    const Case cases[] = {{273, 11024, 22048}, {1815, 77168, 0}};
    for (const Case& c : cases) {
        Open();
        // Capture is started early by hand, so the cursor has moved by the time
        // StartHeadsetBuffers reads it.
        Slot().captureBuffer->Start(kDSCBSTART_LOOPING);
        world.loop.Sleep(static_cast<std::uint32_t>(c.cursorMs));
        ASSERT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_OK);
        EXPECT_EQ(Slot().nextCaptureOffset, c.capture);
        EXPECT_EQ(Slot().nextRenderOffset, c.render);
        FreeHeadsetAudio(audio, form.controllerSlots[0]);
    }
}

TEST_F(LoopbackTest, APumpMovesOneBlockAndWrapsBothOffsets) {
    Open();
    ASSERT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_OK);
    // 2000 ms at 44.1 bytes per millisecond is 88200 bytes, just over the whole capture buffer, so
    // its last block is complete.
    world.loop.Sleep(2000);
    // These are the last blocks of both buffers, 15 * 5512 and 7 * 5512, so one step must bring
    // each offset back to 0.
    Slot().nextCaptureOffset = 82680;
    Slot().nextRenderOffset = 38584;
    ASSERT_EQ(PumpHeadsetAudio(audio, form.controllerSlots[0]), kS_OK);
    EXPECT_EQ(Slot().nextCaptureOffset, 0u);
    EXPECT_EQ(Slot().nextRenderOffset, 0u);
    EXPECT_EQ(world.sound.Audio(0).blocksMoved, 1u);
}

TEST_F(LoopbackTest, CapturedSoundArrivesInTheRenderBufferTwoBlocksAhead) {
    Open();
    ASSERT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_OK);
    EXPECT_EQ(Slot().nextRenderOffset, 2 * 5512u);
    // 130 ms gives about 5733 bytes, enough for one block of 5512 but not for two.
    world.loop.Sleep(130);  // the first capture block is complete
    ASSERT_EQ(PumpHeadsetAudio(audio, form.controllerSlots[0]), kS_OK);
    const auto bytes = world.sound.Audio(0).renderBytes;
    // Looks at every 97th of the block's 2756 samples, which is 29 of them.
    for (std::uint32_t i = 0; i < 5512 / 2; i += 97) {
        const std::size_t at = 2 * 5512 + 2 * i;
        // Samples are stored low byte first; the cast to 16 bits restores the sign.
        const auto sample = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
        EXPECT_EQ(sample, sim::SimSound::CapturedSample(0, i)) << i;
    }
    // The rest of the render buffer is silence.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4 * 5512], 0);
}

TEST_F(LoopbackTest, ALostBufferIsRestartedWithoutMovingABlock) {
    Open();
    ASSERT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_OK);
    world.loop.Sleep(500);
    world.sound.LoseRenderBuffer(0);
    EXPECT_EQ(PumpHeadsetAudio(audio, form.controllerSlots[0]), kS_OK);
    EXPECT_EQ(world.sound.Audio(0).blocksMoved, 0u);
    EXPECT_TRUE(world.sound.Audio(0).running);
    // After the restart the offset must again lie on a block boundary, wherever the capture cursor
    // stood.
    EXPECT_EQ(Slot().nextCaptureOffset % 5512, 0u);
}

TEST_F(LoopbackTest, ABufferThatStaysLostIsGivenUpAfterAboutTwoSeconds) {
    Open();
    ASSERT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_OK);
    world.sound.LoseRenderBuffer(0);
    // More failed restores than can fit into the waiting time, so the time limit has to end the
    // loop.
    world.sound.restoreStaysLost = 1000000;
    const std::uint64_t before = world.loop.now;
    EXPECT_EQ(PumpHeadsetAudio(audio, form.controllerSlots[0]), kDSERR_BUFFERLOST);
    EXPECT_GE(world.loop.now - before, kRestoreGiveUpMs);
    // The waiting goes in steps of virtual time, so the end may overshoot the limit slightly, by
    // 20 ms at most.
    EXPECT_LE(world.loop.now - before, kRestoreGiveUpMs + 20);
}

TEST_F(LoopbackTest, LockFailuresArePassedOnAndMoveNothing) {
    Open();
    ASSERT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_OK);
    world.loop.Sleep(300);
    const std::uint32_t capture = Slot().nextCaptureOffset;
    // Each pump meets one failed lock, first on the render side and then on the capture side. The
    // capture offset must survive both, so that the same block can be tried again.
    world.sound.failNextRenderLock.insert(0);
    EXPECT_EQ(PumpHeadsetAudio(audio, form.controllerSlots[0]), kE_FAIL);
    world.sound.failNextCaptureLock.insert(0);
    EXPECT_EQ(PumpHeadsetAudio(audio, form.controllerSlots[0]), kE_FAIL);
    EXPECT_EQ(Slot().nextCaptureOffset, capture);
    EXPECT_EQ(world.sound.Audio(0).blocksMoved, 0u);
}

TEST_F(LoopbackTest, ACaptureDeviceThatFailsLeavesTheRenderDeviceToBeFreed) {
    // Open cannot be used here because it demands that InitHeadsetAudio succeed.
    Pad(0) = sim::SimPad{};
    Pad(0).connected = true;
    Pad(0).headset = true;
    form.PollControllers();
    world.sound.failCaptureCreate.insert(0);
    EXPECT_EQ(InitHeadsetAudio(audio, form.controllerSlots[0], 1), kDSERR_NODRIVER);
    EXPECT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[0]), kS_FALSE);
    // The render device was created before the capture device failed and still belongs to the
    // slot. FreeHeadsetAudio therefore has to be called even after a failed start-up.
    EXPECT_EQ(world.sound.LiveObjects(), 1u);
    EXPECT_EQ(FreeHeadsetAudio(audio, form.controllerSlots[0]), kS_OK);
    EXPECT_EQ(world.sound.LiveObjects(), 0u);
}

TEST_F(LoopbackTest, ASlotWithoutHeadsetHasOnlyItsEvent) {
    form.PollControllers();
    EXPECT_EQ(InitHeadsetAudio(audio, form.controllerSlots[1], 1), kS_FALSE);
    // The event exists although kS_FALSE came back, so a slot without a headset must be freed as
    // well, or its event would stay open.
    EXPECT_NE(form.controllerSlots[1].notifyEvent, 0u);
    EXPECT_EQ(StartHeadsetBuffers(audio, form.controllerSlots[1]), kS_FALSE);
    EXPECT_EQ(FreeHeadsetAudio(audio, form.controllerSlots[1]), kS_OK);
    EXPECT_EQ(world.loop.OpenEvents(), 0u);
}

}  // namespace
}  // namespace station::testing
