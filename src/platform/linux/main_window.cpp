#include "platform/linux/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstring>

#ifdef STATION_HAVE_XCB
#include <xcb/xcb.h>
#endif
#ifdef STATION_HAVE_XCB_SHM
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#endif

namespace station::linux_station {

#ifdef STATION_HAVE_XCB_SHM
// The changed rectangles through MIT-SHM on a connection of its own: they are
// copied into a shared segment the size of the surface and the server reads
// them from there, instead of from the socket. Before the segment is written
// again, the server's completion of the last put is awaited (it has long
// arrived by the next tick); the events of this connection are its own, so
// waiting takes nothing from Qt's.
class ShmChannel {
public:
    static std::unique_ptr<ShmChannel> Open() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return nullptr;
        }
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
        if (!shm || !shm->present) {
            xcb_disconnect(c);
            return nullptr;
        }
        const std::size_t size = static_cast<std::size_t>(kImage1Width) * kImage1Height * 4;
        const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            xcb_disconnect(c);
            return nullptr;
        }
        void* memory = ::shmat(id, nullptr, 0);
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        xcb_generic_error_t* error =
            memory == reinterpret_cast<void*>(-1) ? nullptr : xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 1));
        ::shmctl(id, IPC_RMID, nullptr);  // gone once both sides let go
        if (memory == reinterpret_cast<void*>(-1) || error) {
            std::free(error);
            if (memory != reinterpret_cast<void*>(-1)) ::shmdt(memory);
            xcb_disconnect(c);
            return nullptr;
        }
        return std::unique_ptr<ShmChannel>(new ShmChannel(c, seg, static_cast<std::uint8_t*>(memory), shm->first_event));
    }
    ~ShmChannel() {
        if (m_gc) xcb_free_gc(m_c, m_gc);
        xcb_shm_detach(m_c, m_seg);
        xcb_flush(m_c);
        ::shmdt(m_memory);
        xcb_disconnect(m_c);
    }

    bool Put(xcb_window_t window, std::uint8_t depth, QPoint at, const QImage& image, const std::vector<Rect>& rects) {
        if (xcb_connection_has_error(m_c)) return false;
        if (!AwaitCompletion()) return false;
        if (window != m_window) {
            if (m_gc) xcb_free_gc(m_c, m_gc);
            m_gc = xcb_generate_id(m_c);
            xcb_create_gc(m_c, m_gc, window, 0, nullptr);
            m_window = window;
        }
        const std::size_t stride = static_cast<std::size_t>(kImage1Width) * 4;
        std::vector<QRect> puts;
        for (const Rect& rect : rects) {
            const QRect r = QRect(rect.left, rect.top, rect.Width(), rect.Height()).intersected(image.rect());
            if (r.isEmpty()) continue;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                std::memcpy(m_memory + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(r.left()) * 4,
                            image.constScanLine(y) + r.left() * 4, static_cast<std::size_t>(r.width()) * 4);
            }
            puts.push_back(r);
        }
        for (std::size_t i = 0; i < puts.size(); ++i) {
            const QRect& r = puts[i];
            xcb_shm_put_image(m_c, window, m_gc, kImage1Width, kImage1Height, static_cast<std::uint16_t>(r.left()),
                              static_cast<std::uint16_t>(r.top()), static_cast<std::uint16_t>(r.width()),
                              static_cast<std::uint16_t>(r.height()), static_cast<std::int16_t>(at.x() + r.left()),
                              static_cast<std::int16_t>(at.y() + r.top()), depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              i + 1 == puts.size() ? 1 : 0, m_seg, 0);
        }
        m_pending = !puts.empty();
        xcb_flush(m_c);
        return true;
    }

private:
    ShmChannel(xcb_connection_t* c, xcb_shm_seg_t seg, std::uint8_t* memory, std::uint8_t firstEvent)
        : m_c(c), m_seg(seg), m_memory(memory), m_completion(static_cast<std::uint8_t>(firstEvent + XCB_SHM_COMPLETION)) {}

    // Takes the connection's events until the last put's completion.
    bool AwaitCompletion() {
        while (m_pending) {
            xcb_generic_event_t* e = xcb_wait_for_event(m_c);
            if (!e) return false;  // the connection is gone
            if ((e->response_type & 0x7F) == m_completion) m_pending = false;
            std::free(e);
        }
        // Anything else already read (errors of a window gone, say) is
        // dropped; what has not arrived yet is taken by a later wait, so no
        // read is spent on an empty socket.
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(m_c)) std::free(e);
        return true;
    }

    xcb_connection_t* m_c;
    xcb_shm_seg_t m_seg;
    std::uint8_t* m_memory;
    std::uint8_t m_completion;
    bool m_pending = false;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
};
#endif

#ifdef STATION_HAVE_XCB
// Puts rectangles of the drawing surface straight into an X11 window: no
// repaint of the widget, no copy into Qt's backing store and no round trip to
// the server, which Qt's own repaint of a changed rectangle costs (several
// times the drawing itself, 50 times a second). Through MIT-SHM (ShmChannel)
// when the server offers it, else with PutImage on Qt's connection. Used only
// when the window's pixels are 32-bit little-endian x8r8g8b8, the surface's
// own layout.
class DirectPresenter {
public:
    // Null unless Qt runs on X11 (xcb).
    static std::unique_ptr<DirectPresenter> Create() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) return nullptr;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection()) return nullptr;
        xcb_connection_t* c = x11->connection();
        if (xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return nullptr;
        return std::unique_ptr<DirectPresenter>(new DirectPresenter(c));
    }
    ~DirectPresenter() {
        if (m_gc) xcb_free_gc(m_c, m_gc);
    }

    // Puts the rectangles of `image` at `at` + their place in `window`.
    bool Put(xcb_window_t window, QPoint at, const QImage& image, const std::vector<Rect>& rects) {
        if (!Usable(window)) return false;
#ifdef STATION_HAVE_XCB_SHM
        if (m_shm && image.width() == kImage1Width && image.height() == kImage1Height &&
            image.bytesPerLine() == kImage1Width * 4) {
            if (m_shm->Put(window, m_depth, at, image, rects)) return true;
            m_shm.reset();  // the connection failed: the socket from now on
        }
#endif
        const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(m_c)) * 4 - 64;
        for (const Rect& rect : rects) {
            const QRect r = QRect(rect.left, rect.top, rect.Width(), rect.Height()).intersected(image.rect());
            if (r.isEmpty()) continue;
            const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * 4;
            const int rowsPerPut = std::max(1, static_cast<int>(maxBytes / rowBytes));
            for (int y = r.top(); y <= r.bottom(); y += rowsPerPut) {
                const int rows = std::min(rowsPerPut, r.bottom() + 1 - y);
                m_buffer.resize(rowBytes * static_cast<std::size_t>(rows));
                for (int i = 0; i < rows; ++i) {
                    std::memcpy(m_buffer.data() + rowBytes * static_cast<std::size_t>(i),
                                image.constScanLine(y + i) + r.left() * 4, rowBytes);
                }
                xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, m_gc, static_cast<std::uint16_t>(r.width()),
                              static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(at.x() + r.left()),
                              static_cast<std::int16_t>(at.y() + y), 0, m_depth,
                              static_cast<std::uint32_t>(m_buffer.size()), m_buffer.data());
            }
        }
        xcb_flush(m_c);
        return true;
    }

private:
    explicit DirectPresenter(xcb_connection_t* c) : m_c(c) {
#ifdef STATION_HAVE_XCB_SHM
        m_shm = ShmChannel::Open();
#endif
    }

    // Checks the window's pixel layout once (two round trips) and makes a GC for it.
    bool Usable(xcb_window_t window) {
        if (window == m_window) return m_usable;
        m_window = window;
        m_usable = false;
        if (m_gc) xcb_free_gc(m_c, m_gc);
        m_gc = 0;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        if (geometry && attributes) {
            m_depth = geometry->depth;
            bool pixels32 = false;
            for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(m_c)); f.rem; xcb_format_next(&f)) {
                if (f.data->depth == m_depth) pixels32 = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
            }
            bool rgb = false;
            for (auto s = xcb_setup_roots_iterator(xcb_get_setup(m_c)); s.rem; xcb_screen_next(&s)) {
                for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
                    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                        if (v.data->visual_id != attributes->visual) continue;
                        rgb = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000u &&
                              v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
                    }
                }
            }
            m_usable = pixels32 && rgb && (m_depth == 24 || m_depth == 32);
        }
        std::free(geometry);
        std::free(attributes);
        if (m_usable) {
            m_gc = xcb_generate_id(m_c);
            xcb_create_gc(m_c, m_gc, window, 0, nullptr);
        }
        return m_usable;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_window = 0;
    bool m_usable = false;
    xcb_gcontext_t m_gc = 0;
    std::uint8_t m_depth = 0;
    std::vector<std::uint8_t> m_buffer;
#ifdef STATION_HAVE_XCB_SHM
    std::unique_ptr<ShmChannel> m_shm;
#endif
};
#else
class DirectPresenter {};
#endif

namespace {

// Only the regular face: the package's bold face has thin strokes, while Qt's
// emboldening of the regular face looks like the classic bold interface font.
constexpr const char* kFontFiles[] = {"/usr/share/wine/fonts/tahoma.ttf"};
constexpr Color kBtnHighlight{0xFFFFFF};
constexpr Color kBtnShadow{0xA0A0A0};

QColor ToQColor(Color c) { return QColor((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF); }

QString Text(const std::string& ansi) { return QString::fromLatin1(ansi.data(), static_cast<qsizetype>(ansi.size())); }

// A caption of a button-like widget: '&' is a mnemonic there, not a letter.
QString ButtonText(const std::string& ansi) { return Text(ansi).replace(QLatin1Char('&'), QLatin1String("&&")); }

const QString& FontFamily() {
    static const QString family = [] {
        QString name;
        for (const char* file : kFontFiles) {
            if (!QFile::exists(QLatin1String(file))) continue;
            const int id = QFontDatabase::addApplicationFont(QLatin1String(file));
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
            if (name.isEmpty() && !families.isEmpty()) name = families.front();
        }
        return name;
    }();
    return family;
}

// A panel with a raised one-pixel bevel, its colour and a centred caption.
class PanelWidget final : public QWidget {
public:
    explicit PanelWidget(QWidget* parent) : QWidget(parent) {}
    void SetCaption(const QString& caption) {
        m_caption = caption;
        setProperty("caption", caption);
        update();
    }
    void SetColors(Color back, Color text) {
        m_back = ToQColor(back);
        m_text = ToQColor(text);
        update();
    }
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int w = width(), h = height();
        p.fillRect(rect(), m_back);
        p.setPen(ToQColor(kBtnHighlight));
        p.drawLine(0, 0, w - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(ToQColor(kBtnShadow));
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
        if (!m_caption.isEmpty()) {
            p.setPen(m_text);
            p.setFont(font());
            p.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignCenter | Qt::TextSingleLine, m_caption);
        }
    }

private:
    QString m_caption;
    QColor m_back = Qt::white;
    QColor m_text = Qt::black;
};

// Image1: shows the drawing surface as it was last presented, copying only
// the rectangles asked for (no conversion: the backing store takes the
// surface's 32-bit pixels as they are).
class ImageView final : public QWidget {
public:
    ImageView(const QImage& image, const std::function<void()>& painted, QWidget* parent)
        : QWidget(parent), m_image(image), m_painted(painted) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        // One rectangle at a time, each its own clip: a copy within a plain
        // rectangle is a straight blit, where the whole region as the clip
        // would send it through Qt's span painting (and its helper threads).
        p.setCompositionMode(QPainter::CompositionMode_Source);
        const QRegion region = event->region();
        for (const QRect& r : region) {
            const QRect inside = r.intersected(m_image.rect());
            if (inside.isEmpty()) continue;
            p.setClipRect(inside);
            p.drawImage(inside.topLeft(), m_image, inside);
        }
        for (const QRect& r : region.subtracted(m_image.rect())) {
            p.setClipRect(r);
            p.fillRect(r, Qt::black);
        }
        p.end();
        if (m_painted) m_painted();
    }

private:
    const QImage& m_image;
    const std::function<void()>& m_painted;
};

}  // namespace

QFont StationFont(int heightPx, bool bold) {
    QFont f;
    const QString& family = FontFamily();
    if (!family.isEmpty()) f.setFamily(family);
    f.setPixelSize(heightPx > 0 ? heightPx : 11);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferDefault);
    return f;
}

MainWindow::MainWindow(const TForm1& form, RasterCanvas& surface, std::function<void(Msg)> post)
    : m_form(form), m_surface(surface), m_post(std::move(post)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Text(form.caption));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    pal.setColor(QPalette::WindowText, ToQColor(clWindowText));
    setPalette(pal);
    setFont(StationFont(11, false));
    resize(kWindowOuterWidth, kWindowOuterHeight);
    Build();
#ifdef STATION_HAVE_XCB
    m_direct = DirectPresenter::Create();
#endif
    Mirror();
}

MainWindow::~MainWindow() = default;

void MainWindow::Post(std::uint64_t id, std::int64_t lParam) {
    Msg m;
    m.message = kWM_COMMAND;
    m.wParam = id;
    m.lParam = lParam;
    m_post(std::move(m));
}

void MainWindow::Build() {
    for (const Control* c : m_form.AllControls()) {
        QWidget* w = nullptr;
        switch (c->kind) {
        case ControlKind::RadioGroup: {
            auto* box = new QGroupBox(this);
            // The caption sits in the frame's top edge, as a radio group's does.
            box->setStyleSheet(QStringLiteral(
                "QGroupBox { border: 1px solid #a0a0a0; border-radius: 0px; margin-top: 0.5em; }"
                "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px;"
                " padding: 0px 2px; }"));
            m_radioGroup = box;
            for (std::size_t i = 0; i < c->items.size(); ++i) {
                auto* item = new QRadioButton(box);
                item->setObjectName(QString::fromStdString(c->name + "_item" + std::to_string(i)));
                item->setText(ButtonText(c->items[i]));
                QObject::connect(item, &QRadioButton::clicked, this,
                                 [this, i] { Post(kIdRadioGroup1, static_cast<std::int64_t>(i)); });
                m_radioItems.push_back(item);
            }
            w = box;
            break;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(this);
            button->setAutoDefault(false);
            const std::uint64_t id = c->name == "Button1" ? kIdButton1 : kIdButton2;
            QObject::connect(button, &QPushButton::clicked, this, [this, id] { Post(id, 0); });
            w = button;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(this);
            QObject::connect(box, &QCheckBox::clicked, this,
                             [this](bool checked) { Post(kIdCheckBox1, checked ? 1 : 0); });
            w = box;
            break;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(false);
            label->setAutoFillBackground(true);  // opaque on the window's colour
            w = label;
            break;
        }
        case ControlKind::Panel:
            w = new PanelWidget(this);
            break;
        case ControlKind::Image:
            if (c->name == "Image1") {
                w = new ImageView(m_surface.Image(), imagePainted, this);
                m_image1 = w;
            } else {
                w = new QLabel(this);  // a picture source, never shown
            }
            break;
        case ControlKind::Memo: {
            auto* memo = new QPlainTextEdit(this);
            if (c->name == "Memo1") {
                memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            }
            w = memo;
            break;
        }
        case ControlKind::Timer:
            break;
        }
        if (!w) continue;
        w->setObjectName(QString::fromStdString(c->name));
        w->setFocusPolicy(Qt::NoFocus);
        m_byName[c->name] = w;
        m_controls.push_back(Mirrored{c, w, *c, true});
    }
    // Keyboard focus: RadioGroup1, Button1, CheckBox1.
    std::vector<QWidget*> order;
    for (QRadioButton* item : m_radioItems) order.push_back(item);
    for (const char* name : {"Button1", "CheckBox1"}) {
        if (QWidget* w = ControlWidget(name)) order.push_back(w);
    }
    for (QWidget* w : order) w->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

namespace {

// Everything of a control that its widget shows.
bool SameShown(const Control& a, const Control& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.font.heightPx == b.font.heightPx && a.font.bold == b.font.bold && a.font.color == b.font.color &&
           a.color == b.color && a.enabled == b.enabled && a.visible == b.visible && a.caption == b.caption;
}

}  // namespace

void MainWindow::MirrorControl(Mirrored& m) {
    const Control& c = *m.control;
    Control& last = m.last;
    QWidget* w = m.widget;
    const bool first = m.first;
    m.first = false;
    // Most ticks change no control. The buttons' checked states may show a
    // click not taken yet: they are compared with the widgets, not the model.
    if (!first && SameShown(c, last)) {
        bool agree = true;
        if (c.kind == ControlKind::RadioGroup) {
            for (std::size_t i = 0; i < m_radioItems.size(); ++i) {
                agree = agree && m_radioItems[i]->isChecked() == (c.itemIndex == static_cast<int>(i));
            }
        } else if (c.kind == ControlKind::CheckBox) {
            agree = static_cast<QCheckBox*>(w)->isChecked() == c.checked;
        }
        if (agree) return;
    }

    if (first || c.left != last.left || c.top != last.top || c.width != last.width || c.height != last.height) {
        w->setGeometry(c.left, c.top, c.width, c.height);
    }
    const bool fontChanged = first || c.font.heightPx != last.font.heightPx || c.font.bold != last.font.bold;
    if (fontChanged) w->setFont(StationFont(c.font.heightPx, c.font.bold));
    const bool colorChanged = first || !(c.color == last.color) || !(c.font.color == last.font.color);
    const bool captionChanged = first || c.caption != last.caption;

    switch (c.kind) {
    case ControlKind::RadioGroup: {
        auto* box = static_cast<QGroupBox*>(w);
        if (captionChanged) box->setTitle(ButtonText(c.caption));
        if (colorChanged) {
            QPalette pal = box->palette();
            pal.setColor(QPalette::WindowText, ToQColor(c.font.color));
            box->setPalette(pal);
        }
        if (fontChanged || first) {
            // The items share the group's height below its caption evenly.
            const int n = static_cast<int>(m_radioItems.size());
            const int captionHeight = QFontMetrics(box->font()).height();
            const int area = c.height - captionHeight - 5;
            const int itemHeight = n > 0 ? area / n : 0;
            const int top = captionHeight + 1 + (n > 0 ? (area % n) / 2 : 0);
            for (int i = 0; i < n; ++i) {
                m_radioItems[static_cast<std::size_t>(i)]->setFont(box->font());
                m_radioItems[static_cast<std::size_t>(i)]->setGeometry(8, top + i * itemHeight, c.width - 10 - 8,
                                                                       itemHeight);
            }
        }
        // The buttons may show a click the station has not taken yet: compare
        // with what they show, not with the last model.
        for (std::size_t i = 0; i < m_radioItems.size(); ++i) {
            QRadioButton* item = m_radioItems[i];
            const bool want = c.itemIndex == static_cast<int>(i);
            if (item->isChecked() != want) {
                item->setAutoExclusive(false);
                item->setChecked(want);
                item->setAutoExclusive(true);
            }
        }
        break;
    }
    case ControlKind::Button:
        if (captionChanged) static_cast<QPushButton*>(w)->setText(ButtonText(c.caption));
        break;
    case ControlKind::CheckBox: {
        auto* box = static_cast<QCheckBox*>(w);
        if (captionChanged) box->setText(ButtonText(c.caption));
        if (colorChanged) {
            QPalette pal = box->palette();
            pal.setColor(QPalette::WindowText, ToQColor(c.font.color));
            box->setPalette(pal);
        }
        if (box->isChecked() != c.checked) box->setChecked(c.checked);
        break;
    }
    case ControlKind::Label: {
        auto* label = static_cast<QLabel*>(w);
        if (captionChanged) label->setText(Text(c.caption));
        if (colorChanged) {
            QPalette pal = label->palette();
            pal.setColor(QPalette::Window, ToQColor(c.color));
            pal.setColor(QPalette::WindowText, ToQColor(c.font.color));
            label->setPalette(pal);
        }
        break;
    }
    case ControlKind::Panel: {
        auto* panel = static_cast<PanelWidget*>(w);
        if (captionChanged) panel->SetCaption(Text(c.caption));
        if (colorChanged) panel->SetColors(c.color, c.font.color);
        break;
    }
    case ControlKind::Memo:
        if (captionChanged) static_cast<QPlainTextEdit*>(w)->setPlainText(Text(c.caption));
        break;
    case ControlKind::Image:
    case ControlKind::Timer:
        break;
    }
    if (first || c.enabled != last.enabled) w->setEnabled(c.enabled);
    if (first || c.visible != last.visible) w->setVisible(c.visible);
    last = c;
}

void MainWindow::Mirror() {
    for (Mirrored& m : m_controls) MirrorControl(m);
    const std::vector<Rect> changed = m_surface.Present();
    if (surfacePresented) surfacePresented(!changed.empty());
    if (!changed.empty() && m_image1 && !PresentDirectly(changed)) {
        QRegion region;
        for (const Rect& r : changed) region += QRect(r.left, r.top, r.Width(), r.Height());
        m_image1->update(region);
    }
}

bool MainWindow::ImageCovered() const {
    // A visible control stacked above Image1 and reaching into it.
    const QObjectList& children = this->children();
    const auto self = std::find(children.begin(), children.end(), m_image1);
    for (auto it = self == children.end() ? children.end() : self + 1; it != children.end(); ++it) {
        const QWidget* w = qobject_cast<const QWidget*>(*it);
        if (w && !w->isWindow() && w->isVisible() && w->geometry().intersects(m_image1->geometry())) return true;
    }
    return false;
}

bool MainWindow::PresentDirectly(const std::vector<Rect>& changed) {
#ifdef STATION_HAVE_XCB
    QWindow* window = windowHandle();
    if (!m_direct || !window || !window->isExposed() || !m_image1->isVisible() || devicePixelRatio() != 1 ||
        ImageCovered()) {
        return false;
    }
    const QPoint at = m_image1->mapTo(this, QPoint(0, 0));
    if (!m_direct->Put(static_cast<xcb_window_t>(window->winId()), at, m_surface.Image(), changed)) return false;
    for (const Rect& r : changed) m_stale |= QRect(r.left, r.top, r.Width(), r.Height());
    if (imagePainted) imagePainted();
    return true;
#else
    (void)changed;
    return false;
#endif
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window shows again what Qt holds of it (it was covered, say): Qt
    // repaints what went to the window directly since, first.
    if (event->type() == QEvent::Expose && watched == windowHandle() && !m_stale.isEmpty() && m_image1) {
        m_image1->update(m_stale);
        m_stale = QRect();
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* MainWindow::ControlWidget(const std::string& name) const {
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

QRadioButton* MainWindow::RadioItem(int index) const {
    if (index < 0 || index >= static_cast<int>(m_radioItems.size())) return nullptr;
    return m_radioItems[static_cast<std::size_t>(index)];
}

QPoint StartPosition() {
    QScreen* screen = QGuiApplication::screenAt(QPoint(kWindowLeft, kWindowTop));
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {kWindowLeft, kWindowTop};
    const QRect work = screen->availableGeometry();
    const ScreenPoint p = PlaceWindow({kWindowLeft, kWindowTop, kWindowOuterWidth, kWindowOuterHeight},
                                      {work.x(), work.y(), work.width(), work.height()});
    return {p.x, p.y};
}

void MainWindow::ShowAtStartPosition() {
    move(StartPosition());
    resize(kWindowOuterWidth, kWindowOuterHeight);
    show();
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
    // The outer size includes the frame the window manager adds; once it is
    // known, the inside is made that much smaller.
    QTimer::singleShot(0, this, [this] {
        const QSize frame = frameGeometry().size() - geometry().size();
        if (frame.width() > 0 || frame.height() > 0) {
            resize(kWindowOuterWidth - frame.width(), kWindowOuterHeight - frame.height());
        }
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (beforeClose) beforeClose();
    Msg m;
    m.message = kWM_CLOSE;
    m_post(std::move(m));
}

}  // namespace station::linux_station
