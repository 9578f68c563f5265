// The station's window in Qt Widgets, built from the form model.
//
// Every control of the model becomes a widget at its position and size, named
// after the control (QObject::objectName), with its font and colours. The
// widgets never call the station: a click posts a WM_COMMAND message into the
// station's queue, closing the window posts WM_CLOSE (and Qt's close is
// ignored; the station ends the program through its quit message). After each
// handler the station asks for Mirror(), which copies what changed in the model
// into the widgets and repaints the rectangles of the drawing surface that
// changed (none when the station drew the picture already shown). A panel's
// caption is also its "caption" property.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/form.h"
#include "platform/linux/raster_canvas.h"
#include "platform/window_placement.h"

class QRadioButton;
class QGroupBox;

namespace station::linux_station {

class DirectPresenter;

// The interface font (Tahoma from the fonts-wine package, loaded from its
// file, the same face the drawing surface uses; bold is the regular face
// emboldened) at a character height in pixels. Falls back to Qt's default
// sans font when the file is missing.
QFont StationFont(int heightPx, bool bold);

// Outer size and designed place of the window on the screen.
constexpr int kWindowLeft = 192;
constexpr int kWindowTop = 114;
constexpr int kWindowOuterWidth = 940;
constexpr int kWindowOuterHeight = 661;

// Where the window's frame opens: the designed place when the whole window
// fits the available geometry of its screen, otherwise moved into view
// (platform/window_placement.h).
QPoint StartPosition();

class MainWindow final : public QWidget {
public:
    // `surface` is the drawing surface of Image1 (kept by reference); `post`
    // puts a message into the station's queue.
    MainWindow(const TForm1& form, RasterCanvas& surface, std::function<void(Msg)> post);
    ~MainWindow() override;

    // Places the window at StartPosition() with its outer size and shows it.
    void ShowAtStartPosition();
    // Copies what changed in the model into the widgets; repaints what
    // changed of Image1.
    void Mirror();

    // The widget of a control by its name (nullptr for none).
    QWidget* ControlWidget(const std::string& name) const;
    // RadioGroup1's item buttons.
    QRadioButton* RadioItem(int index) const;

    // Runs just before a close of the window posts WM_CLOSE.
    std::function<void()> beforeClose;
    // Measurements only (see --latency-log): run after each present of the
    // surface (true: something to repaint) and after Image1 has painted.
    std::function<void(bool changed)> surfacePresented;
    std::function<void()> imagePainted;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mirrored {
        const Control* control = nullptr;
        QWidget* widget = nullptr;
        Control last;
        bool first = true;
    };
    void Build();
    void MirrorControl(Mirrored& m);
    void Post(std::uint64_t id, std::int64_t lParam);
    // Sends the changed rectangles of Image1 straight to the window (X11);
    // false when that cannot be done now and Qt has to repaint them.
    bool PresentDirectly(const std::vector<Rect>& changed);
    bool ImageCovered() const;

    const TForm1& m_form;
    RasterCanvas& m_surface;
    std::function<void(Msg)> m_post;
    std::vector<Mirrored> m_controls;
    std::map<std::string, QWidget*> m_byName;
    QGroupBox* m_radioGroup = nullptr;
    std::vector<QRadioButton*> m_radioItems;
    QWidget* m_image1 = nullptr;
    std::unique_ptr<DirectPresenter> m_direct;
    // What was sent straight to the window and so is older in Qt's own copy
    // of the window: repainted by Qt before it shows that copy again.
    QRect m_stale;
};

}  // namespace station::linux_station
