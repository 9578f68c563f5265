// The Windows adapters on the real system: the event loop's messages,
// events and timers; device notification records; the files of the working
// directory and the settings of a UTF-8 file; the clock's UTC offset and the
// computer name; XInput without its DLL; the serial lookup through SetupAPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/form.h"
#include "app/settings.h"
#include "device/device_text.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_loop.h"
#include "platform/win32/win32_system.h"
#include "support/file_error_of.h"

#include "platform/win32/win32_headers.h"

namespace station::win32 {
namespace {

// The adapter hands out its window as an opaque value. The cast back lets the tests post and send
// messages with plain Win32 calls, bypassing the adapter on the sending side.
HWND LoopWindow(Win32EventLoop& loop) { return static_cast<HWND>(loop.Window()); }

// Dispatches messages until `done` or a generous deadline.
template <typename Done>
bool PumpUntil(Win32EventLoop& loop, Done done) {
    // A steady clock keeps the limit at 20 seconds even if the system time is set while a test
    // runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is checked before any wait or peek, so one that already holds returns true and
    // leaves the queue untouched.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // No handles are waited on. The 50 ms limit makes the loop look at `done` again even when
        // no message arrives, and the result is ignored because the queue is drained either way.
        loop.MsgWaitForMultipleObjects(0, nullptr, false, 50, kQS_ALLEVENTS);
        Msg msg;
        // The queue is emptied before `done` is asked again, so several messages may be handled in
        // between. A condition that counts them has to use >= rather than ==.
        while (loop.PeekMessageA(msg)) {
            loop.TranslateMessage(msg);
            loop.DispatchMessageA(msg);
        }
    }
    return true;
}

// --- Event loop ---

TEST(EventLoop, AWaitReportsTheEventThatFiredByItsIndex) {
    Win32EventLoop loop;
    Handle events[4];
    for (Handle& e : events) {
        // Both flags false: the event is auto-reset and starts unsignalled, so the first wait
        // below has nothing to report.
        e = loop.CreateEventA(false, false);
        ASSERT_NE(e, 0u);
    }
    // The events alone (no wake on messages, which the system may have queued).
    constexpr std::uint32_t kNoMessages = 0;
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(4, events, false, 0, kNoMessages), kWAIT_TIMEOUT);
    // Only the third event is set, so the wait must answer kWAIT_OBJECT_0 + 2: the offset is the
    // zero-based position in the array.
    ASSERT_TRUE(loop.SetEvent(events[2]));
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(4, events, false, 1000, kNoMessages), kWAIT_OBJECT_0 + 2);
    // Auto-reset: the wake consumed it.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(4, events, false, 0, kNoMessages), kWAIT_TIMEOUT);
    for (Handle e : events) EXPECT_TRUE(loop.CloseHandle(e));
}

// One good handle followed by three zeros: a single bad entry fails the whole wait at once, it is
// not skipped in favour of the good one.
TEST(EventLoop, AWaitOnAHandleThatIsNoneFails) {
    Win32EventLoop loop;
    Handle events[4] = {loop.CreateEventA(false, false), 0, 0, 0};
    // No wake on messages: with messages waiting, Wine answers with those
    // before it looks at the handles.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(4, events, false, 0, 0), kWAIT_FAILED);
    loop.CloseHandle(events[0]);
}

TEST(EventLoop, PostedMessagesWakeTheWaitAndReachTheStationsProcedure) {
    Win32EventLoop loop;
    std::vector<Msg> seen;
    loop.SetWindowProc([&](const Msg& m) { seen.push_back(m); });
    Handle event = loop.CreateEventA(false, false);
    // Creating the window may already have queued messages. They are dispatched first and the
    // record is cleared after, so that the posted command is the only message left to count.
    Msg pending;
    while (loop.PeekMessageA(pending)) loop.DispatchMessageA(pending);
    seen.clear();
    // Posting only queues the message. The procedure does not run until DispatchMessageA, which is
    // why `seen` is checked after that call and not before.
    PostMessageA(LoopWindow(loop), WM_COMMAND, kIdButton1, 0);
    // With n handles, the answer kWAIT_OBJECT_0 + n means that a message is waiting. Here n is 1,
    // and the event is never set, so kWAIT_OBJECT_0 itself cannot come back.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(1, &event, false, 1000, kQS_ALLEVENTS), kWAIT_OBJECT_0 + 1);
    Msg msg;
    ASSERT_TRUE(loop.PeekMessageA(msg));
    EXPECT_EQ(msg.message, kWM_COMMAND);
    loop.TranslateMessage(msg);
    loop.DispatchMessageA(msg);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, kWM_COMMAND);
    EXPECT_EQ(seen[0].wParam, kIdButton1);
    EXPECT_FALSE(loop.PeekMessageA(msg));
    loop.CloseHandle(event);
}

TEST(EventLoop, TheQuitMessageCarriesItsExitCode) {
    Win32EventLoop loop;
    loop.PostQuitMessage(7);
    Msg msg;
    // The condition holds from the start, so this returns without pumping. A real round of pumping
    // would take the quit message off the queue before the peek below could see it.
    ASSERT_TRUE(PumpUntil(loop, [] { return true; }));
    ASSERT_TRUE(loop.PeekMessageA(msg));
    EXPECT_EQ(msg.message, kWM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    // The second quit goes through GetMessageA, which answers false for a quit message but still
    // fills in `msg`, so the exit code 3 can be read from wParam.
    loop.PostQuitMessage(3);
    EXPECT_FALSE(loop.GetMessageA(msg));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(EventLoop, Timer2TicksReachTheStationUntilKilled) {
    Win32EventLoop loop;
    int ticks = 0;
    // Other messages also reach the procedure, so a tick counts only when both the message and the
    // timer id match.
    loop.SetWindowProc([&](const Msg& m) {
        if (m.message == kWM_TIMER && m.wParam == kTimer2Id) ++ticks;
    });
    loop.SetTimer(kTimer2Id, 20);
    EXPECT_TRUE(PumpUntil(loop, [&] { return ticks >= 3; }));
    loop.KillTimer(kTimer2Id);
    const int atKill = ticks;
    // Five rounds of at least 20 ms cover about five timer periods, enough for a timer that is
    // still running to raise the count.
    for (int i = 0; i < 5; ++i) {
        loop.Sleep(20);
        Msg msg;
        while (loop.PeekMessageA(msg)) loop.DispatchMessageA(msg);
    }
    EXPECT_EQ(ticks, atKill);
}

// --- Device notifications ---

TEST(DeviceNotifications, RegistrationForUsbDeviceInterfacesSucceedsWithAWindow) {
    Win32EventLoop loop;
    Win32Notifications notifications;
    DeviceNotificationFilter filter;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    // Registration needs a window to deliver to. Until SetWindow has been called the adapter
    // answers 0, so the window has to be set before registering.
    EXPECT_EQ(notifications.RegisterDeviceNotificationA(filter), 0u) << "no window yet";
    notifications.SetWindow(loop.Window());
    const Handle registration = notifications.RegisterDeviceNotificationA(filter);
    ASSERT_NE(registration, 0u);
    EXPECT_TRUE(notifications.UnregisterDeviceNotification(registration));
}

// A DEV_BROADCAST_DEVICEINTERFACE_A record with a name, in a buffer larger
// than the record says it is; the bytes after it must never be taken.
std::vector<std::uint8_t> RecordInLargerBuffer(const std::string& name, std::size_t extra) {
    // The structure ends in a one-character array for the name, so the size is counted from that
    // field's offset plus the text and its terminator. For the 72-character name used below it is
    // 28 + 72 + 1 = 101 bytes, and 64 extra bytes make the buffer 165.
    const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1;
    // The filler is non-zero, so bytes taken from beyond the record would be recognisable in the
    // copy.
    std::vector<std::uint8_t> buffer(size + extra, 0xEE);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.data());
    // The record states its own size, not that of the buffer. This is the limit the receiving side
    // has to respect.
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_reserved = 0;
    std::memset(&record->dbcc_classguid, 0, sizeof record->dbcc_classguid);
    std::memcpy(record->dbcc_name, name.c_str(), name.size() + 1);
    return buffer;
}

TEST(DeviceNotifications, AnArrivalRecordIsCopiedWithinItsOwnSize) {
    Win32EventLoop loop;
    std::vector<Msg> seen;
    loop.SetWindowProc([&](const Msg& m) { seen.push_back(m); });
    const std::string name = "\\\\?\\USB#VID_045E&PID_028E#0123456#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    std::vector<std::uint8_t> buffer = RecordInLargerBuffer(name, 64);
    // SendMessageA runs the window procedure before it returns, so no pumping is needed. The
    // buffer belongs to the sender, and what the station keeps is the copy in `record`.
    SendMessageA(LoopWindow(loop), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(buffer.data()));
    ASSERT_EQ(seen.size(), 1u);
    const Msg& m = seen[0];
    EXPECT_EQ(m.message, kWM_DEVICECHANGE);
    EXPECT_EQ(m.wParam, kDBT_DEVICEARRIVAL);
    const DWORD size = reinterpret_cast<const DEV_BROADCAST_HDR*>(buffer.data())->dbch_size;
    ASSERT_EQ(m.record.size(), size);
    // The copy must match the record byte for byte, header included, because the station's readers
    // below work from those raw bytes.
    EXPECT_EQ(0, std::memcmp(m.record.data(), buffer.data(), size));
    // The station's own readers find the same type and name in the copy.
    const auto header = ReadBroadcastHeader(m.record);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->deviceType, kDBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(ReadBroadcastName(m.record), name);
    EXPECT_TRUE(IsControllerName(ReadBroadcastName(m.record)));
}

TEST(DeviceNotifications, EventsWithoutARecordCarryNone) {
    Win32EventLoop loop;
    std::vector<Msg> seen;
    loop.SetWindowProc([&](const Msg& m) { seen.push_back(m); });
    // The last argument is 0, so there is no record to point to; the message still reaches the
    // procedure, with an empty `record`.
    SendMessageA(LoopWindow(loop), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].record.empty());
}

// --- Files of the working directory ---

class WorkingFiles : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so each test switches to its own folder
    // and TearDown switches back. CreateDirectoryA makes one level at a time, hence a call for the
    // parent folder and one for the test's. The parent already exists from the second test on, so
    // the results are not checked; a folder that is really absent shows when SetCurrentDirectoryA
    // fails.
    void SetUp() override {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // A folder of its own for every test.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // GetTempPathA ends its answer with a backslash, so the folder name follows directly. The
        // process id keeps simultaneous runs apart.
        m_directory = std::string(temp) + "station files " + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_directory.c_str(), nullptr);
        m_directory += std::string("\\") + test->name();
        CreateDirectoryA(m_directory.c_str(), nullptr);
        char previous[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, previous);
        m_previous = previous;
        ASSERT_TRUE(SetCurrentDirectoryA(m_directory.c_str()));
    }
    void TearDown() override { SetCurrentDirectoryA(m_previous.c_str()); }

    // Lists folders as well as files, without "." and "..". The order is whatever the file system
    // gives, so a test that expects more than one name sorts the result first.
    std::vector<std::string> FilesInDirectory() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((m_directory + "\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = data.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(find, &data));
        FindClose(find);
        return names;
    }

    // Has no trailing backslash; the tests add one when they build expected paths and messages
    // from it.
    std::string m_directory;
    std::string m_previous;
    Win32FileSystem files;
};

TEST_F(WorkingFiles, TheWorkingDirectoryAndItsPathsAreTheSystems) {
    EXPECT_EQ(files.GetCurrentDirectoryA(), m_directory);
    EXPECT_EQ(files.WorkingPath("padset.ini"), m_directory + "\\padset.ini");
}

TEST_F(WorkingFiles, ReplacingWritesTheWholeContentAndLeavesNoTemporaryFile) {
    const std::string path = files.WorkingPath("Tarvotestreport.csv");
    EXPECT_FALSE(files.FileExists(path));
    // A missing file is an ordinary answer, nullopt, not an error. It differs from an existing
    // empty file, which reads as an empty string further down.
    EXPECT_EQ(files.ReadWholeFile(path), std::nullopt);

    const std::string first = "S/N,LED\r\nABC123,PASS\r\n";
    files.ReplaceWholeFile(path, first);
    EXPECT_TRUE(files.FileExists(path));
    EXPECT_EQ(files.ReadWholeFile(path), first);

    // Much longer than the first content and starting with a zero byte, which would cut it to
    // nothing if it were handled as a C string.
    std::string second(200000, 'x');
    second[0] = '\0';  // every byte as given
    files.ReplaceWholeFile(path, second);
    EXPECT_EQ(files.ReadWholeFile(path), second);

    // Replacing with nothing leaves an empty file in place; it does not remove the file.
    files.ReplaceWholeFile(path, "");
    EXPECT_EQ(files.ReadWholeFile(path), std::string());
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"Tarvotestreport.csv"});
}

using station::testing::ErrorOf;

TEST_F(WorkingFiles, AFailedReplaceNamesTheFileTheOperationAndTheReasonAndLeavesNoTemporaryFile) {
    // A folder where the file should be cannot be replaced by a file.
    const std::string path = files.WorkingPath("report.csv");
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    EXPECT_EQ(ErrorOf([&] { files.ReplaceWholeFile(path, "new"); }),
              "Cannot write file \"" + path + "\": it is a directory, not a regular file");
    // The folder is still there and is the only entry, so the refused replace left nothing beside
    // it.
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"report.csv"});

    // In a missing folder the temporary file is what cannot be made.
    const std::string elsewhere = m_directory + "\\no such folder\\report.csv";
    // The message shows the pattern of the temporary name, with its X characters, not a name
    // actually tried. Only the start is compared because the system's reason follows it and its
    // wording can vary.
    const std::string start = "Cannot create temporary file \"" + m_directory + "\\no such folder\\.report.csv.XXXXXX.tmp\": ";
    const std::string message = ErrorOf([&] { files.ReplaceWholeFile(elsewhere, "x"); });
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    EXPECT_GT(message.size(), start.size()) << "the system's reason is missing";
}

TEST_F(WorkingFiles, AReadOnlyFileIsNeitherReplacedNorAppendedTo) {
    const std::string path = files.WorkingPath("Tarvotestreport.csv");
    files.ReplaceWholeFile(path, "old\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ErrorOf([&] { files.ReplaceWholeFile(path, "new\r\n"); }),
              "Cannot write file \"" + path + "\": the file is read-only");
    EXPECT_EQ(ErrorOf([&] { files.AppendToFile(path, "new\r\n"); }),
              "Cannot append to file \"" + path + "\": the file is read-only");
    EXPECT_EQ(files.ReadWholeFile(path), "old\r\n");
    EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) << "the attribute was changed";
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"Tarvotestreport.csv"});
    // Windows refuses to delete a file that is marked read-only, so the mark is cleared before the
    // test ends.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WorkingFiles, AReplacedFileKeepsItsHiddenAndArchiveAttributes) {
    const std::string path = files.WorkingPath("Tarvotestreport.csv");
    files.ReplaceWholeFile(path, "old\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    files.ReplaceWholeFile(path, "new\r\n");
    EXPECT_EQ(files.ReadWholeFile(path), "new\r\n");
    // A replace goes through a temporary file, which is a new file with attributes of its own. The
    // hidden mark is still set afterwards only because it is carried over.
    EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WorkingFiles, StaleTemporaryFilesAndFoldersAreNotInTheWay) {
    const std::string path = files.WorkingPath("report.csv");
    // Names that a temporary file might be given: the pattern taken literally, the target name
    // with .tmp added, and a short numbered one. They are made as folders because a file cannot
    // overwrite a folder, so a fixed name among them would make the replace fail.
    const std::vector<std::string> stale = {".report.csv.XXXXXX.tmp", "report.csv.tmp", "stn1.tmp"};
    for (const std::string& name : stale) ASSERT_TRUE(CreateDirectoryA((m_directory + "\\" + name).c_str(), nullptr));
    for (int i = 0; i < 20; ++i) files.ReplaceWholeFile(path, "line " + std::to_string(i));
    EXPECT_EQ(files.ReadWholeFile(path), "line 19");
    std::vector<std::string> names = FilesInDirectory();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".report.csv.XXXXXX.tmp", "report.csv", "report.csv.tmp", "stn1.tmp"}));
}

TEST_F(WorkingFiles, AppendCreatesAppendsAndRefusesAFolder) {
    const std::string path = files.WorkingPath("side.csv");
    // The file does not exist yet; the first append creates it and the second adds to its end.
    files.AppendToFile(path, "one\r\n");
    files.AppendToFile(path, "two\r\n");
    EXPECT_EQ(files.ReadWholeFile(path), "one\r\ntwo\r\n");
    const std::string folder = files.WorkingPath("folder.csv");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    EXPECT_EQ(ErrorOf([&] { files.AppendToFile(folder, "x"); }),
              "Cannot append to file \"" + folder + "\": it is a directory, not a regular file");
    // Appending writes to the file directly, so the message names the file itself, where a replace
    // into a missing folder names its temporary file.
    const std::string elsewhere = m_directory + "\\no such folder\\side.csv";
    const std::string start = "Cannot append to file \"" + elsewhere + "\": ";
    const std::string message = ErrorOf([&] { files.AppendToFile(elsewhere, "x"); });
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    EXPECT_GT(message.size(), start.size()) << "the system's reason is missing";
}

TEST_F(WorkingFiles, ADirectoryIsNoFileAndCannotBeRead) {
    CreateDirectoryA((m_directory + "\\sub").c_str(), nullptr);
    EXPECT_FALSE(files.FileExists(m_directory + "\\sub"));
    // A folder raises FileError, while a path with nothing there gives nullopt. The call is
    // repeated below to compare the text.
    EXPECT_THROW(files.ReadWholeFile(m_directory + "\\sub"), FileError);
    EXPECT_EQ(ErrorOf([&] { files.ReadWholeFile(m_directory + "\\sub"); }),
              "Cannot read file \"" + m_directory + "\\sub\": it is a directory, not a regular file");
}

TEST_F(WorkingFiles, ANamedPipeOrADeviceIsNotReadAndDoesNotHang) {
    // The Windows counterpart of a FIFO: a pipe whose server never writes.
    const std::string pipe = "\\\\.\\pipe\\station-files-" + std::to_string(GetCurrentProcessId());
    // One instance in blocking mode, and nobody ever writes to it: a reader that simply opened the
    // pipe and read would wait for ever. The refusal therefore has to come from the kind of file,
    // before any read.
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { files.ReadWholeFile(pipe); }),
              "Cannot read file \"" + pipe + "\": it is a named pipe, not a regular file");
    CloseHandle(server);
    // NUL is a reserved device name that Windows recognises in any folder, so it needs no path and
    // no preparation.
    EXPECT_EQ(ErrorOf([&] { files.ReadWholeFile("NUL"); }),
              "Cannot read file \"NUL\": it is a device, not a regular file");
}

TEST_F(WorkingFiles, AFileWithAUtf8MarkIsAnsweredByTheStationsReader) {
    // Keys before the first section: Wine's own call files them under the
    // empty section name, the station's reader never finds them. The answer
    // shows which of the two read the file.
    const std::string path = files.WorkingPath("padset.ini");
    // The three bytes at the start are the UTF-8 mark. The last escape ends at the L because L is
    // not a hexadecimal digit; a key starting with A to F would be swallowed into it. LEDTIMER
    // appears twice with different values, 20 above the first section and 30 under the empty one,
    // so the value returned tells which entry was found.
    files.ReplaceWholeFile(path, "\xEF\xBB\xBFLEDTIMER=20\r\n[]\r\nLEDTIMER=30\r\n[TESTTIME]\r\nAUDIOTIMER=7\r\n");
    Win32Profile profile;
    char value[256] = {};
    // The result counts the characters without the terminator, so "30" gives 2. The default "50"
    // is also two characters long, which is why the text is compared as well.
    EXPECT_EQ(profile.GetPrivateProfileStringA("", "LEDTIMER", "50", value, sizeof value, path), 2u);
    EXPECT_STREQ(value, "30");
    // The default "5" differs from the 7 in the file, so falling back to it would be noticed.
    profile.GetPrivateProfileStringA("TESTTIME", "AUDIOTIMER", "5", value, sizeof value, path);
    EXPECT_STREQ(value, "7");
}

// --- Clock and computer name ---

TEST(ClockAdapter, TheUtcOffsetIsLocalTimeMinusSystemTime) {
    Win32Clock clock;
    // A FILETIME counts units of 100 ns, so 600,000,000 of them make a minute. Counting from one
    // fixed origin keeps the subtraction right when local time and UTC fall on different days,
    // months or years.
    const auto minutes = [](const ::SYSTEMTIME& t) {
        FILETIME f;
        SystemTimeToFileTime(&t, &f);
        const std::uint64_t ticks = (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
        return static_cast<std::int64_t>(ticks / 600000000ull);
    };
    ::SYSTEMTIME local, utc;
    ::GetLocalTime(&local);
    ::GetSystemTime(&utc);
    const std::int64_t difference = minutes(local) - minutes(utc);
    const std::int32_t offset = clock.UtcOffsetMinutes();
    // Local time is read before UTC. If a minute turns between the two reads, the difference comes
    // out one too small: local 12:00:59 and UTC 10:01:00 give 119 where the offset is 120. Hence
    // the second accepted value.
    EXPECT_TRUE(offset == difference || offset == difference + 1) << offset << " against " << difference;
}

TEST(ProcessesAdapter, TheComputerNameIsTheSystems) {
    const std::string name = Win32Processes().GetComputerNameA();
    EXPECT_FALSE(name.empty());
    char fromEnvironment[256] = {};
    // The call returns 0 when the variable is not set; the name is then only required to be
    // non-empty.
    if (GetEnvironmentVariableA("COMPUTERNAME", fromEnvironment, sizeof fromEnvironment)) {
        EXPECT_EQ(name, fromEnvironment);
    }
}

TEST_F(WorkingFiles, TheSampleSettingsFileSetsEveryKeyAndSensibleWindows) {
    // The sample that the install folder carries, from the source tree.
    const std::string sample = std::string("Z:") + STATION_SAMPLE_SETTINGS;
    // Z: is the drive under which Wine shows the Unix file system, so the source tree's path works
    // behind it. FALSE allows an earlier copy to be overwritten.
    ASSERT_TRUE(CopyFileA(sample.c_str(), files.WorkingPath("padset.ini").c_str(), FALSE)) << sample;
    Win32Profile profile;
    // Walks the station's own list of settings, so a key added there but not to the sample fails
    // here. The default "(missing)" stands out from a real value.
    for (const SettingsKey& key : SettingsKeys()) {
        char value[256] = {};
        profile.GetPrivateProfileStringA(key.section.c_str(), key.key.c_str(), "(missing)", value, sizeof value,
                                         files.WorkingPath("padset.ini"));
        EXPECT_STRNE(value, "(missing)") << key.section << " " << key.key;
    }

    // Everything is simulated except the profile and the files, which are the Windows adapters.
    // LoadSettings thus reads the copied sample through the real calls.
    sim::SimEventLoop simLoop;
    sim::SimXInput xinput;
    sim::SimSound sound(simLoop, xinput);
    sim::SimSetupApi setupApi;
    sim::SimNotifications notifications(simLoop);
    sim::SimRegistry registry;
    sim::SimProcesses processes;
    sim::SimClock clock(simLoop);
    sim::SimApplication app;
    sim::TeeCanvas canvas;
    Platform platform{xinput, sound, simLoop, setupApi, notifications, registry,
                      processes, clock, profile, files, canvas, app};
    TForm1 form(platform);
    form.LoadSettings();
    // The windows lie in one flat array and WindowElement works out the position. It takes the
    // bound before the direction, the reverse of this helper's order.
    const auto window = [&](int stick, int direction, int bound) {
        return form.st.directionWindows[static_cast<std::size_t>(WindowElement(stick, bound, direction))];
    };
    for (int stick = 0; stick < 2; ++stick) {
        EXPECT_EQ(window(stick, kTop, kMinX), -12000);
        EXPECT_EQ(window(stick, kTop, kMaxX), 12000);
        EXPECT_EQ(window(stick, kTop, kMinY), 24000);
        EXPECT_EQ(window(stick, kTop, kMaxY), 32767);
        EXPECT_EQ(window(stick, kLeftBottom, kMinX), -32768);
        EXPECT_EQ(window(stick, kLeftBottom, kMaxY), -16000);
        for (int d = 0; d < 8; ++d) {
            EXPECT_LT(window(stick, d, kMinX), window(stick, d, kMaxX)) << kDirectionNames[d];
            EXPECT_LT(window(stick, d, kMinY), window(stick, d, kMaxY)) << kDirectionNames[d];
            // A stick at rest is in no window.
            const bool restInside = window(stick, d, kMinX) <= 0 && 0 <= window(stick, d, kMaxX) &&
                                    window(stick, d, kMinY) <= 0 && 0 <= window(stick, d, kMaxY);
            // A window may include 0 on one axis as long as it leaves it out on the other. The top
            // window runs from -12000 to 12000 in x, which includes 0, but its y starts at 24000,
            // so the resting stick is outside.
            EXPECT_FALSE(restInside) << kDirectionNames[d];
        }
    }
    EXPECT_EQ(form.st.ledSeconds, 50);
    EXPECT_EQ(form.st.buttonSeconds, 30);
    EXPECT_EQ(form.st.vibrationSeconds, 5);
    EXPECT_EQ(form.st.audioSeconds, 5);
}

// --- XInput ---

TEST(XInputAdapter, WithoutTheDllEverySlotIsUnconnected) {
    // No DLL of this name exists, so loading fails. The adapter can still be constructed and used;
    // Loaded() is what tells the difference.
    Win32XInput xinput("station_no_such_xinput.dll");
    EXPECT_FALSE(xinput.Loaded());
    for (std::uint32_t i = 0; i < 4; ++i) {
        XINPUT_STATE state;
        XINPUT_VIBRATION vibration{0x1234, 0x5678};
        Guid render, capture;
        // The three calls answer with the code XInput itself uses for an empty slot, so callers
        // need no separate path for a missing DLL.
        EXPECT_EQ(xinput.XInputGetState(i, &state), kERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(xinput.XInputSetState(i, &vibration), kERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(xinput.XInputGetDSoundAudioDeviceGuids(i, &render, &capture), kERROR_DEVICE_NOT_CONNECTED);
    }
    // These calls return nothing to check; the test only requires that they come back without a
    // DLL behind them.
    xinput.XInputEnable(true);
    xinput.XInputEnable(false);
}

TEST(XInputAdapter, ARunWithoutTheDllPollsFourEmptySlots) {
    sim::SimEventLoop simLoop;
    // Needed only to construct the simulated sound. The platform below gets the Windows adapter
    // instead.
    sim::SimXInput unused;
    sim::SimSound sound(simLoop, unused);
    sim::SimSetupApi setupApi;
    sim::SimNotifications notifications(simLoop);
    sim::SimRegistry registry;
    sim::SimProcesses processes;
    sim::SimClock clock(simLoop);
    sim::SimProfile profile;
    sim::SimFileSystem files(".");
    sim::SimApplication app;
    sim::TeeCanvas canvas;
    Win32XInput xinput("station_no_such_xinput.dll");
    Platform platform{xinput, sound, simLoop, setupApi, notifications, registry,
                      processes, clock, profile, files, canvas, app};
    TForm1 form(platform);
    // A single poll, called directly without running the station's loop, fills in the result of
    // the four slots.
    form.PollControllers();
    for (const ControllerSlot& slot : form.controllerSlots) {
        EXPECT_EQ(slot.pollResult, kERROR_DEVICE_NOT_CONNECTED);
        EXPECT_FALSE(slot.connected);
    }
}

// --- SetupAPI ---

TEST(SetupApiAdapter, TheSerialLookupWithoutControllersLeavesTheSerialEmpty) {
    sim::SimEventLoop simLoop;
    sim::SimXInput xinput;
    sim::SimSound sound(simLoop, xinput);
    sim::SimNotifications notifications(simLoop);
    sim::SimRegistry registry;
    sim::SimProcesses processes;
    sim::SimClock clock(simLoop);
    sim::SimProfile profile;
    sim::SimFileSystem files(".");
    sim::SimApplication app;
    sim::TeeCanvas canvas;
    Win32SetupApi setupApi;
    Platform platform{xinput, sound, simLoop, setupApi, notifications, registry,
                      processes, clock, profile, files, canvas, app};
    TForm1 form(platform);
    // Starts from an empty serial, so a text found afterwards could only come from the lookup. The
    // test expects a machine with no controller attached.
    form.st.serial = "";
    form.ReadSerialNumber();
    EXPECT_EQ(form.st.serial, "");
}

TEST(SetupApiAdapter, AnEmptyListEndsWithNoMoreItems) {
    Win32SetupApi setupApi;
    // When nothing matches, SetupAPI still returns a valid, empty list and not an error. That
    // there are no devices shows only when the list is enumerated, and the list has to be
    // destroyed like any other.
    const Handle list = setupApi.SetupDiGetClassDevsA(kGamepadInterfaceClass, kDIGCF_PRESENT | kDIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, kINVALID_HANDLE_VALUE);
    DeviceInterfaceData data;
    // Index 0 is already past the end of an empty list. The error code is read straight after,
    // before another call can replace it.
    EXPECT_FALSE(setupApi.SetupDiEnumDeviceInterfaces(list, kGamepadInterfaceClass, 0, &data));
    EXPECT_EQ(setupApi.GetLastError(), kERROR_NO_MORE_ITEMS);
    setupApi.SetupDiDestroyDeviceInfoList(list);
}

// Display adapters have device interfaces on every system (Wine's too):
// their paths go through the same detail query as the controllers' do.
TEST(SetupApiAdapter, DetailQueriesGiveThePathInTheSizeTheyAskFor) {
    // GUID_DEVINTERFACE_DISPLAY_ADAPTER
    const Guid displayAdapters{0x5B45201D, 0xF2F2, 0x4F3B, {0x85, 0xBB, 0x30, 0xFF, 0x1F, 0x95, 0x35, 0x99}};
    Win32SetupApi setupApi;
    const Handle list = setupApi.SetupDiGetClassDevsA(displayAdapters, kDIGCF_PRESENT | kDIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, kINVALID_HANDLE_VALUE);
    DeviceInterfaceData data;
    ASSERT_TRUE(setupApi.SetupDiEnumDeviceInterfaces(list, displayAdapters, 0, &data)) << "no display adapter";
    EXPECT_EQ(data.interfaceClassGuid, displayAdapters);

    std::uint32_t required = 0;
    // The usual way to ask for a size: with no buffer the call fails on purpose, reports that the
    // buffer is too small and stores the size needed.
    EXPECT_FALSE(setupApi.SetupDiGetDeviceInterfaceDetailA(list, data, nullptr, 0, &required));
    EXPECT_EQ(setupApi.GetLastError(), kERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(required, 5u);

    // One byte short must fail as well: a cut-off path is never passed off as a success.
    std::vector<char> small(required - 1, '#');
    EXPECT_FALSE(setupApi.SetupDiGetDeviceInterfaceDetailA(list, data, small.data(), required - 1, nullptr));
    EXPECT_EQ(setupApi.GetLastError(), kERROR_INSUFFICIENT_BUFFER);

    // The buffer has 8 bytes more than the call is told about, filled with '#', so a write past
    // the stated size leaves a trace.
    std::vector<char> path(required + 8, '#');
    ASSERT_TRUE(setupApi.SetupDiGetDeviceInterfaceDetailA(list, data, path.data(), required, nullptr));
    // The adapter's size covers just the path and its terminator, so a path of 70 characters needs
    // 71. The size Windows itself reports also includes the fixed field at the start of its detail
    // structure.
    EXPECT_EQ(std::strlen(path.data()) + 1, required) << path.data();
    EXPECT_EQ(std::string(path.data(), 4), "\\\\?\\");
    EXPECT_EQ(path[required], '#') << "written beyond the size asked for";
    setupApi.SetupDiDestroyDeviceInfoList(list);
}

}  // namespace
}  // namespace station::win32
