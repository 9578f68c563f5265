/*
 * Builds the Linux station from its parts and runs it. The constructor hands the adapters to the
 * form as one Platform, lets the window mirror that form, and routes messages from the window and
 * the device notices into the one event loop, which RunStation then works through. QtApplication
 * is the form's way back to the screen: error boxes, showing the window, refreshing it after a
 * change. The virtual pad, its motion and the latency log exist only when the options ask for
 * them, so the code that uses them tests for null.
 */
#include "platform/linux/linux_station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace station::linux_station {

void ShowCriticalBox(const std::string& title, const std::string& text, QWidget* parent) {
    // Without a screen to show it on, nobody could click the box away: the
    // text goes to the error output instead.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        // Flushed at once, so the text is out even if the process ends abruptly afterwards.
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(title.c_str()), QString::fromLatin1(text.c_str()),
                    QMessageBox::Ok, parent);
    box.exec();
}

void QtApplication::ShowErrorBox(const std::string& title, const std::string& text) {
    // A box given in the options replaces the Qt one entirely, so a caller can take errors without
    // a modal dialog.
    if (m_errorBox) {
        m_errorBox(title, text);
        return;
    }
    // A window that is not on screen yet is no use as a parent, so errors during start-up get a
    // box of their own.
    ShowCriticalBox(title, text, m_window && m_window->isVisible() ? m_window : nullptr);
}

void QtApplication::ShowMainWindow() {
    if (!m_window) return;
    m_window->ShowAtStartPosition();
    // Set before the callback, so that code run from onShown already sees the window as shown.
    windowShown = true;
    if (onShown) onShown();
}

void QtApplication::FormChanged() {
    if (m_window) m_window->Mirror();
}

std::string DefaultAssetsDir(const std::string& programPath) {
    // A variable that is set but empty counts as unset. A value given here is taken without
    // looking whether the folder exists.
    if (const char* env = std::getenv("STATION_ASSETS"); env && *env) return env;
    if (!programPath.empty()) {
        const QDir bin = QFileInfo(QString::fromLocal8Bit(programPath.c_str())).absoluteDir();
        const QString installed = bin.absoluteFilePath(QStringLiteral("../share/station/assets"));
        // Looks for one of the pictures, not just the folder. For example /opt/demo/bin/station
        // tries /opt/demo/bin/../share/station/assets and returns it cleaned, as
        // /opt/demo/share/station/assets.
        if (QFileInfo(installed + QStringLiteral("/controller.bmp")).exists()) {
            return QDir::cleanPath(installed).toStdString();
        }
    }
    return STATION_LINUX_ASSETS_DIR;
}

// The members are initialised in the order of their declaration: the options first, as the error
// box comes from them, and the loop before the notices that post to it.
LinuxStation::LinuxStation(StationOptions options)
    : m_options(std::move(options)),
      m_notifications([this](Msg m) { m_loop.PostMessage(std::move(m)); }),
      m_app(m_options.errorBox) {
    m_canvas = std::make_unique<RasterCanvas>(m_options.assetsDir);
    XInput* xinput = &m_xinput;
    if (!m_options.latencyLog.empty()) m_latency = std::make_unique<LatencyLog>(m_options.latencyLog);
    if (m_options.padMotion && m_options.virtualPad) {
        // Measurements only: the pad moves at the polls (or, for the latency
        // log, from its own timer), and the log learns of each poll.
        m_pollWatch = std::make_unique<PollWatch>(
            m_xinput,
            [this] {
                // The watch is made before the motion, hence the null test. With a latency log the
                // motion runs from its own timer and must not be stepped by polls as well.
                if (m_motion && !m_latency) m_motion->Polling();
            },
            [this] {
                if (m_latency) m_latency->Polled();
            });
        // From here the form polls through the watch, which wraps the real m_xinput.
        xinput = m_pollWatch.get();
    }
    m_platform = std::make_unique<Platform>(Platform{*xinput, m_sound, m_loop, m_setupApi, m_notifications,
                                                     m_registry, m_processes, m_clock, m_profile, m_files, *m_canvas,
                                                     m_app});
    m_form = std::make_unique<TForm1>(*m_platform);
    m_form->applicationTitle = "station";
    m_window = std::make_unique<MainWindow>(*m_form, *m_canvas,
                                            [this](Msg m) { m_loop.PostMessage(std::move(m)); });
    m_window->beforeClose = [this] {
        // Taken while the window still exists. A picture that cannot be written is reported, and
        // closing goes on.
        if (!m_options.screenshotPath.empty()) {
            if (!m_window->grab().save(QString::fromLocal8Bit(m_options.screenshotPath.c_str()), "PNG")) {
                std::fprintf(stderr, "station: cannot write the screenshot %s\n", m_options.screenshotPath.c_str());
            }
        }
    };
    if (m_latency) {
        m_window->surfacePresented = [this](bool changed) { m_latency->Presented(changed); };
        m_window->imagePainted = [this] { m_latency->Painted(); };
    }
    m_app.SetWindow(m_window.get());
    // Set only after the window is known to m_app, since ShowMainWindow does nothing without one.
    m_app.onShown = [this] { OnShown(); };
    if (m_options.virtualPad) {
        m_pad = std::make_unique<VirtualPad>([this](bool plugged) { OnVirtualPlug(plugged); });
        m_keys = std::make_unique<VirtualPadKeys>(*m_pad);
        if (m_options.padMotion) {
            const PadMotion::Inputs inputs =
                m_options.padMotionStickOnly ? PadMotion::Inputs::LeftStick : PadMotion::Inputs::All;
            m_motion = std::make_unique<PadMotion>(*m_pad, inputs, [this](std::uint64_t step) {
                if (m_latency) m_latency->Applied(step);
            });
        }
    }
}

LinuxStation::~LinuxStation() {
    // Users go before what they refer to: motion and keys hold the pad, the window holds the form.
    m_motion.reset();
    m_keys.reset();
    m_pad.reset();
    m_window.reset();
    m_form.reset();
}

void LinuxStation::OnVirtualPlug(bool plugged) {
    UsbDevice device;
    device.vendor = VirtualPad::kVendor;
    device.product = VirtualPad::kProduct;
    device.instanceId = VirtualPad::kSerial;
    if (plugged) {
        // The device list changes before the notice goes out, in both branches, so whoever lists
        // the devices on hearing it finds the new state.
        m_setupApi.AddExtraDevice(device);
        m_notifications.Announce(kDBT_DEVICEARRIVAL, device);
    } else {
        m_setupApi.RemoveExtraDevice(device.instanceId);
        m_notifications.Announce(kDBT_DEVICEREMOVECOMPLETE, device);
    }
}

void LinuxStation::Close() {
    m_window->close();  // ignored by the window; it posts WM_CLOSE
}

void LinuxStation::OnShown() {
    if (!m_options.clickTestMode && !m_options.clickFreeMode) return;
    // Waits for the next turn of the event loop, so the click does not run inside ShowMainWindow.
    // The window as context cancels the call if it is destroyed first.
    QTimer::singleShot(0, m_window.get(), [this] {
        if (QRadioButton* item = m_window->RadioItem(m_options.clickTestMode ? 1 : 0)) item->click();
        if (!m_options.clickStart) return;
        // Start can be pressed once the station has taken the mode choice.
        auto* poll = new QTimer(m_window.get());
        QObject::connect(poll, &QTimer::timeout, m_window.get(), [this, poll] {
            auto* start = static_cast<QPushButton*>(m_window->ControlWidget("Button1"));
            if (!start || !start->isEnabled()) return;
            // Stopped before the click, so that an event loop nested inside the click cannot fire
            // this timer again. deleteLater, because the timer is still in the middle of its own
            // signal.
            poll->stop();
            poll->deleteLater();
            start->click();
        });
        poll->start(10);
    });
}

int LinuxStation::Run() {
    if (m_pad) m_pad->Plug();
    // Without a latency log the motion is not started here: each poll moves it through
    // m_pollWatch.
    if (m_motion && m_latency) m_motion->Start();
    // The default of -1 means no timer, while 0 closes the window as soon as the loop runs.
    if (m_options.quitAfterMs >= 0) QTimer::singleShot(m_options.quitAfterMs, m_window.get(), [this] { Close(); });
    return RunStation(*m_form);
}

}  // namespace station::linux_station
