// The station's Qt window on the offscreen platform: the widgets as the form
// model describes them, a whole test of a virtual pad, and a start-up error.
//
// The station runs its own message loop (RunStation), so each test hands it
// a list of steps: a step acts once its condition holds, checked every 10 ms
// from inside that loop; the last step closes the window.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/settings.h"
#include "platform/linux/linux_station.h"

using namespace station;
using namespace station::linux_station;

namespace {

// The limit covers the whole list of steps, not one step: RunWithSteps starts the deadline once
// and does not restart it as steps complete.
constexpr int kStepTimeoutMs = 60000;  // generous: a whole test takes a few seconds

// `ready` is called again on each poll until it returns true, so it should only look at state;
// `act` then runs once. `act` may be empty, `ready` may not: it is called without a check.
struct Step {
    QString name;
    std::function<bool()> ready;
    std::function<void()> act;
};

// Runs the station with the steps; returns its exit code. Failures go to
// `errors`.
int RunWithSteps(LinuxStation& station, std::vector<Step> steps, QStringList& errors) {
    // The timer callbacks hold `next`, `steps` and `errors` by reference. That works because they
    // fire inside station.Run(), which returns before these locals go away.
    std::size_t next = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Steps whose conditions already hold run one after another in the same tick. `next` moves
        // on after `act`, so a later condition sees what the earlier action changed.
        while (next < steps.size() && steps[next].ready()) {
            if (steps[next].act) steps[next].act();
            ++next;
        }
        // Polling stops before Close, so a further tick cannot ask for the close again. With an
        // empty list this branch is taken on the first tick.
        if (next == steps.size()) {
            poll.stop();
            station.Close();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        // The deadline can also fire after the last step, while the station is still closing.
        // `next` is then past the end of the list, so the message says "end" instead of indexing
        // it.
        errors << QStringLiteral("gave up waiting for step '%1'").arg(next < steps.size() ? steps[next].name : "end");
        poll.stop();
        station.Close();
    });
    // Starting the timers here only arms them: they need a running event loop to fire, so no step
    // can act before station.Run() has entered its loop.
    poll.start(10);
    deadline.start(kStepTimeoutMs);
    return station.Run();
}

// A relative path lands in the test's temporary directory, which init() made the current one. The
// unnamed stream closes at the end of the statement, so the content is on disk before a station is
// built.
void WriteFile(const QString& path, const std::string& content) {
    std::ofstream(path.toStdString(), std::ios::binary) << content;
}

// Windows that cover the whole range (every stick position is in every
// direction) and stage times that an answer present at the first tick closes.
std::string QuickSettings() {
    std::string ini = "[3DVR]\r\n";
    for (const char* stick : {"L", "R"}) {
        for (const char* direction : kDirectionNames) {
            for (const char* bound : kBoundNames) {
                // rfind with position 0 is a "starts with" test: a bound whose name begins with
                // MAX gets 32767, the others -32768, the two ends of a signed 16-bit axis.
                const bool max = std::string(bound).rfind("MAX", 0) == 0;
                ini += std::string(stick) + "_" + direction + "_" + bound + "=" + (max ? "32767" : "-32768") + "\r\n";
            }
        }
    }
    // The button stage gets a larger value than the others because the triggers have to pass
    // through eight levels while it is open.
    ini += "[TESTTIME]\r\nLEDTIMER=5\r\nBUTTONTIMER=30\r\nVIBRATIONTIMER=5\r\nAUDIOTIMER=5\r\n";
    return ini;
}

// A radio button takes clicks on its indicator and text, not on its whole rectangle. The centre,
// where QTest::mouseClick aims by default, can miss a short caption in a wide item; this point is
// 8 pixels from the left at half height.
QPoint IndicatorOf(QRadioButton* item) { return QPoint(8, item->height() / 2); }

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each test. The
// tests share this object and its temporary directory, but build a station of their own.
class WindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::filesystem::path m_before;
    StationOptions Options() {
        StationOptions o;
        o.assetsDir = STATION_ASSETS_DIR;
        // Errors are collected as "title: text" instead of being shown, so a test can compare
        // them. The lambda keeps `this`, which outlives the stations because they are locals of
        // the test slots.
        o.errorBox = [this](const std::string& title, const std::string& text) {
            m_boxes << QString::fromStdString(title + ": " + text);
        };
        return o;
    }
    QStringList m_boxes;

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_before = std::filesystem::current_path();
        // The tests name their settings and report files without a directory, so this has to
        // happen before a file is written or a station is built.
        std::filesystem::current_path(m_dir.path().toStdString());
        m_boxes.clear();
    }
    void cleanup() {
        // Leave the directory before emptying it. Its contents go but the directory itself stays,
        // because the next test uses it again; a leftover padset.ini or report would change that
        // test's result.
        std::filesystem::current_path(m_before);
        for (const auto& e : std::filesystem::directory_iterator(m_dir.path().toStdString())) {
            std::filesystem::remove_all(e.path());
        }
    }

    void widgetsMatchTheModelAtStartUp() {
        LinuxStation station(Options());
        QStringList errors;
        // Failures are gathered, not asserted on the spot: a QVERIFY inside the step would return
        // from the lambda alone and the run would go on. The list is verified after the loop has
        // ended.
        const auto check = [&](bool ok, const QString& what) {
            if (!ok) errors << what;
        };
        const int code = RunWithSteps(
            station,
            {{"window shown", [&] { return station.app().windowShown; },
              [&] {
                  MainWindow& w = station.window();
                  TForm1& form = station.form();
                  check(w.windowTitle() == "Corvane V1.1 20091230", "caption: " + w.windowTitle());
                  // The designed place (192, 114) when the window fits the
                  // screen; the offscreen screen (800 x 600) is smaller, so
                  // the window's top-left corner is at the screen's.
                  const QRect work = w.screen()->availableGeometry();
                  // On 800 x 600 the designed place fits in neither direction: 192 + 940 = 1132
                  // and 114 + 661 = 775.
                  const ScreenPoint place = PlaceWindow({192, 114, 940, 661},
                                                        {work.x(), work.y(), work.width(), work.height()});
                  check(StartPosition() == QPoint(place.x, place.y), "start position");
                  check(w.frameGeometry().topLeft() == QPoint(place.x, place.y),
                        QStringLiteral("window position (%1, %2) on a %3 x %4 screen")
                            .arg(w.frameGeometry().x()).arg(w.frameGeometry().y()).arg(work.width()).arg(work.height()));
                  // Says something only on a screen narrower than 940; on a wider one the first
                  // half is already true.
                  check(work.width() >= 940 || w.frameGeometry().left() == work.left(), "left edge shown");
                  check(w.frameGeometry().size() == QSize(940, 661), "window outer size");
                  for (const Control* c : form.AllControls()) {
                      const QString name = QString::fromStdString(c->name);
                      QWidget* widget = w.ControlWidget(c->name);
                      if (!widget) {
                          errors << "no widget for " + name;
                          continue;
                      }
                      check(widget->geometry() == QRect(c->left, c->top, c->width, c->height), name + " geometry");
                      // isHidden() reports the widget's own state, whereas isVisible() also
                      // depends on its parents being shown, so this compares with the model's flag
                      // alone.
                      check(widget->isHidden() == !c->visible, name + " visibility");
                      check(widget->isEnabled() == c->enabled, name + " enabled");
                      if (c->kind != ControlKind::Image && c->kind != ControlKind::Memo) {
                          check(widget->font().pixelSize() == c->font.heightPx, name + " font height");
                          check(widget->font().bold() == c->font.bold, name + " font weight");
                      }
                  }
                  // What start-up leaves visible.
                  QStringList shown;
                  for (const Control* c : form.AllControls()) {
                      if (!w.ControlWidget(c->name)->isHidden()) shown << QString::fromStdString(c->name);
                  }
                  // The names come in AllControls() order, so this fixes the order as well as the
                  // set.
                  check(shown == QStringList({"RadioGroup1", "Button1", "Image1"}), "visible: " + shown.join(","));
                  auto* group = qobject_cast<QGroupBox*>(w.ControlWidget("RadioGroup1"));
                  check(group && group->title() == "Mode", "RadioGroup1 caption");
                  check(w.RadioItem(0)->text() == "Free Mode" && w.RadioItem(1)->text() == "Test Mode", "items");
                  check(!w.RadioItem(0)->isChecked() && !w.RadioItem(1)->isChecked(), "no item selected");
                  auto* start = qobject_cast<QPushButton*>(w.ControlWidget("Button1"));
                  check(start && start->text() == "Start" && !start->isEnabled(), "Button1 disabled Start");
                  // CheckBox1 is not among the visible controls at this point, yet its ticked
                  // state must already be set. The caption has two spaces, and the comparison is
                  // exact.
                  auto* box = qobject_cast<QCheckBox*>(w.ControlWidget("CheckBox1"));
                  check(box && box->text() == "Check  S/N" && box->isChecked(), "CheckBox1 ticked");
                  for (const char* label : {"Label1", "Label2", "Label3", "Label4", "Label5"}) {
                      const QPalette p = w.ControlWidget(label)->palette();
                      check(p.color(QPalette::WindowText) == QColor(0, 0, 255), QString(label) + " blue");
                  }
                  // The caption is read from a dynamic property. It already says PASS while the
                  // panel is hidden, so a verdict check has to look at the panel's visibility too.
                  check(w.ControlWidget("Panel1")->property("caption").toString() == "PASS", "Panel1 caption");
                  // Focus order: the mode items, Start, the check box.
                  check(w.RadioItem(0)->nextInFocusChain() == w.RadioItem(1), "focus: items");
                  check(w.RadioItem(1)->nextInFocusChain() == start, "focus: Start after the mode");
                  check(start->nextInFocusChain() == box, "focus: check box after Start");
                  // Image1 shows the drawing surface: the picture on black.
                  const QImage shownImage = w.ControlWidget("Image1")->grab().toImage().convertToFormat(QImage::Format_RGB32);
                  const QImage surface = station.canvas().Image().convertToFormat(QImage::Format_RGB32);
                  check(shownImage == surface, "Image1 shows the drawing surface");
                  check(surface.pixel(5, 5) == qRgb(0, 0, 0) && surface.pixel(300, 200) != qRgb(0, 0, 0),
                        "surface: black with the controller picture");
                  // A resize moves nothing.
                  w.resize(600, 400);
                  check(w.ControlWidget("Button1")->geometry() == QRect(8, 112, 75, 25), "fixed layout");
              }}},
            errors);
        QCOMPARE(code, 0);
        // A step that never became ready fails here too, since the deadline adds its message to
        // the same list.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join("\n")));
        QVERIFY(m_boxes.isEmpty());
    }

    void wholeTestOfAVirtualPadToTheReport() {
        // The settings must exist before the station is constructed below.
        WriteFile("padset.ini", QuickSettings());
        StationOptions options = Options();
        options.virtualPad = true;
        LinuxStation station(options);
        MainWindow& w = station.window();
        TForm1& form = station.form();
        VirtualPad& pad = *station.virtualPad();
        const auto stage = [&] { return form.st.stage; };
        // The cast result is used unchecked, so pass only names of controls that are QLabels.
        const auto widgetText = [&](const char* name) {
            return qobject_cast<QLabel*>(w.ControlWidget(name))->text();
        };
        const auto setTriggers = [&](int level) {
            // Aims at the middle of one of eight bands of 32 in the range 0 to 255: level 0 gives
            // 16/255, level 3 gives 112/255, level 7 gives 240/255.
            const double share = (32 * level + 16) / 255.0;
            pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, share);
            pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, share);
        };
        QStringList errors;
        std::vector<Step> steps = {
            {"window shown", [&] { return station.app().windowShown; },
             [&] { QTest::mouseClick(w.RadioItem(1), Qt::LeftButton, {}, IndicatorOf(w.RadioItem(1))); }},
            {"Start enabled", [&] { return w.ControlWidget("Button1")->isEnabled(); },
             [&] { QTest::mouseClick(w.ControlWidget("Button1"), Qt::LeftButton); }},
            // The answer to the LED question: A, on the keyboard, held from now on.
            {"LED stage", [&] { return form.st.running && stage() == kStageLed; },
             [&] { QTest::keyPress(&w, Qt::Key_A); }},
            {"button stage", [&] { return stage() == kStageButtons; },
             [&] {
                 // Relies on SDL numbering these buttons without gaps. The range includes the
                 // guide button, so 15 are pressed, while the next step looks at 14 checklist
                 // entries.
                 for (int b = SDL_CONTROLLER_BUTTON_A; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b) {
                     pad.SetButton(static_cast<SDL_GameControllerButton>(b), true);
                 }
                 setTriggers(0);
             }},
            // The buttons are done: let go of all but A before the stage can
            // close (the sweeps are not done yet), so that B cannot answer a
            // question of a later stage.
            {"buttons done",
             [&] { return std::all_of(form.st.checklist.begin(), form.st.checklist.begin() + 14, [](bool b) { return b; }); },
             [&] {
                 for (int b = SDL_CONTROLLER_BUTTON_B; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b) {
                     pad.SetButton(static_cast<SDL_GameControllerButton>(b), false);
                 }
             }},
        };
        // Each step waits until both sweeps have recorded a level before moving the triggers on,
        // so no level is skipped between two reads of the pad. After level 2 they go to level 3;
        // after level 7, min(8, 7) leaves them where they are.
        for (int level = 0; level < 8; ++level) {
            steps.push_back({QStringLiteral("trigger level %1").arg(level),
                             [&, level] { return form.st.leftSweep[level] && form.st.rightSweep[level]; },
                             [&, level] { setTriggers(std::min(level + 1, 7)); }});
        }
        // Compared with >= so that the step still fires if the stage has moved past this value
        // between two polls.
        steps.push_back({"report written", [&] { return stage() >= kStageReportWritten; }, [&] {
                             if (w.ControlWidget("Panel1")->isHidden()) errors << "verdict panel hidden";
                             if (w.ControlWidget("Panel1")->property("caption").toString() != "PASS") {
                                 errors << "verdict: " + w.ControlWidget("Panel1")->property("caption").toString();
                             }
                             if (widgetText("Label2") != "Button Test---------PASS") {
                                 errors << "Label2: " + widgetText("Label2");
                             }
                         }});
        // Unplugging (F6) and plugging (F5) go through the device notifications.
        steps.push_back({"next test", [&] { return stage() == kStageFinished; },
                         [&] { QTest::keyClick(&w, Qt::Key_F6); }});
        // F5 is sent after the unplugged stage has been seen, so the station handles the removal
        // and the arrival as two separate events.
        steps.push_back({"unplugged", [&] { return stage() == kStageUnplugged; }, [&] {
                             if (widgetText("Label1") != "Device Not Connect") errors << "Label1: " + widgetText("Label1");
                             QTest::keyClick(&w, Qt::Key_F5);
                         }});
        steps.push_back({"re-armed", [&] { return stage() == kStageLed; }, [&] {
                             // The same pad returns with the same serial, and its first test has
                             // already been reported, so the station must flag it as a repeat.
                             if (form.st.serial != "VP0001") errors << "serial after plugging: " + QString::fromStdString(form.st.serial);
                             if (!form.st.repeatSerial) errors << "the unit tested before is not flagged";
                         }});
        const int code = RunWithSteps(station, std::move(steps), errors);
        QCOMPARE(code, 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join("\n")));
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join("\n")));
        // Closed during the run: the program ended with the first close.
        QVERIFY(!form.st.running);
        // The station is still alive after Run(), so `form` can be read for the state the closed
        // run left behind.
        QCOMPARE(form.st.buttonsPassed, true);

        std::ifstream report("Tarvotestreport.csv", std::ios::binary);
        QVERIFY(report.good());
        std::string content((std::istreambuf_iterator<char>(report)), {});
        // The leading line break requires the serial to start a line that follows another one, so
        // a match in the middle of a row does not count.
        QVERIFY2(content.find("\r\nVP0001,") != std::string::npos, content.c_str());
        QVERIFY2(content.find("PASS") != std::string::npos, content.c_str());
    }

    void badSettingsShowTheErrorAndNoWindow() {
        WriteFile("padset.ini", "[TESTTIME]\r\nAUDIOTIMER=abc\r\n");
        LinuxStation station(Options());
        QStringList errors;
        // With no steps, a station that wrongly started its loop would be closed on the first tick
        // and return 0, so the test would fail on the exit code instead of hanging.
        const int code = RunWithSteps(station, {}, errors);
        QCOMPARE(code, 1);
        // Comparing the whole list also proves that exactly one error was shown.
        QCOMPARE(m_boxes, QStringList({"station: 'abc' is not a valid integer value."}));
        QVERIFY(!station.app().windowShown);
        QVERIFY(!station.window().isVisible());
    }
};

// Supplies main() with the application object that the widgets need. The moc include after it is
// required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
