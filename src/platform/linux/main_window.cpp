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

namespace station::linux_station {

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
    Mirror();
}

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

void MainWindow::MirrorControl(Mirrored& m) {
    const Control& c = *m.control;
    Control& last = m.last;
    QWidget* w = m.widget;
    const bool first = m.first;
    m.first = false;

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
    for (const Rect& r : changed) {
        if (m_image1) m_image1->update(r.left, r.top, r.Width(), r.Height());
    }
    if (surfacePresented) surfacePresented(!changed.empty());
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
