/*
 * Steps the current image's window or scroll from a 3 x 3 button pad that exists at most once,
 * held by a static guarded pointer. A press copies the current image into the shared viewer state,
 * turns the button's pattern into four flags, makes one step and starts a timer. The timer repeats
 * the step until the button is released or the shared image is dropped, and then full drawing
 * quality returns. The centre button acts once per press, without the timer. Loading restores the
 * pad's screen position and closing stores it, both in twips.
 */
#include "wlform.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "platform/dicomviewer.h"
#include "platform/inifile.h"
#include "platform/programfolder.h"
#include "viewer/viewertools.h"
#include "platform/programicons.h"
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cmath>
#include <utility>

namespace {

const char *kSection = "wlform";

// Halves go to the even neighbour under the default rounding mode, so 2.5 gives 2 and 3.5 gives 4;
// infinity and NaN give 0.
qint32 wholeNumber(double v) { return std::isfinite(v) ? qint32(std::nearbyint(v)) : 0; }

QString positionFile() { return ProgramFolder::file("Forms/wlform.ini"); }

void showWindowLevel(LibImage &image)
{
    const ViewerState &v = Viewer();
    const LibLabelListPtr labels = image.Labels();
    // An index of -1 switches the text off. The count must exceed the index: with index 10 the
    // image needs at least 11 labels.
    if (v.WLLabelIndex != -1 && labels && labels->Count() > v.WLLabelIndex)
        if (const LibLabelPtr label = labels->Item(v.WLLabelIndex))
            label->Text = QStringLiteral("W: %1 L: %2").arg(wholeNumber(image.WindowWidth())).arg(wholeNumber(image.WindowCenter()));
}

// A stored coordinate, or nothing when the key is missing, empty or no number.
bool storedNumber(const QString &key, int &out)
{
    const QString text = IniFile::GetPrivateProfileString(kSection, key, QString(), positionFile()).trimmed();
    if (text.isEmpty())
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The limit keeps the conversion to int in range. On each failure `out` keeps the caller's
    // value.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e9)
        return false;
    out = int(std::nearbyint(v));
    return true;
}

} // namespace

QPointer<WLForm> WLForm::s_instance;

WLForm::WLForm(MainWindow *mainForm) : QWidget(mainForm, Qt::Tool), m_main(mainForm)
{
    setObjectName("WLForm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Width/Level");
    QFont f(QStringLiteral("Tahoma"));
    setFont(f);
    const int cell = TwipsToPixels(1200), size = TwipsToPixels(975), margin = (cell - size) / 2;
    setFixedSize(3 * cell, 3 * cell);
    for (int i = 0; i < 9; ++i) {
        auto *b = new QPushButton(this);
        b->setObjectName("cmdTouchSetWL");
        b->setProperty("index", i);
        b->setGeometry((i % 3) * cell + margin, (i / 3) * cell + margin, size, size);
        // The direction of each button, as an arrow; the centre button's own drawing.
        static const char *icons[9] = {"arrow_nw", "arrow_n", "arrow_ne", "arrow_w", "centre",
                                       "arrow_e", "arrow_sw", "arrow_s", "arrow_se"};
        b->setProperty("iconName", QString::fromLatin1(icons[i]));
        b->setIcon(ProgramIcons::icon(QString::fromLatin1(icons[i])));
        b->setIconSize(QSize(size / 2, size / 2));
        // The pressed and released signals are used because the stepping lasts as long as the
        // button is held; a click would arrive only at the end.
        connect(b, &QPushButton::pressed, this, [this, i] { cmdTouchSetWL_MouseDown(i); });
        connect(b, &QPushButton::released, this, [this, i] { cmdTouchSetWL_MouseUp(i); });
        cmdTouchSetWL[size_t(i)] = b;
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(StepIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &WLForm::step);
}

WLForm *WLForm::instance() { return s_instance.data(); }

// While a pad is open it is returned as it is and `mainForm` is ignored. The pad is positioned
// here but not shown.
WLForm *WLForm::Load(MainWindow *mainForm)
{
    if (WLForm *open = s_instance.data())
        return open;
    auto *form = new WLForm(mainForm);
    s_instance = form;
    form->Form_Load();
    return form;
}

QString WLForm::DirectionPattern(int index)
{
    // Buttons run row by row from the upper left. Button 0 sets flags 1 and 2, which means x - 10
    // and y - 10 when panning, or width - 10 and level + 10 otherwise.
    static const char *patterns[9] = {"0 1 1 0", "0 0 1 0", "1 0 1 0", "0 1 0 0", "", "1 0 0 0", "0 1 0 1", "0 0 0 1", "1 0 0 1"};
    return index >= 0 && index < 9 ? QString::fromLatin1(patterns[index]) : QString();
}

void WLForm::ApplyStep(LibImage &image, const std::array<bool, 4> &flags, bool panMode)
{
    if (panMode) {
        // The values are rounded before the step, so a scroll of 12.6 moves to 23 or 3.
        qint32 x = wholeNumber(image.ScrollX()), y = wholeNumber(image.ScrollY());
        if (flags[0]) x += 10;
        if (flags[1]) x -= 10;
        if (flags[2]) y -= 10;
        if (flags[3]) y += 10;
        image.setScrollX(x);
        image.setScrollY(y);
    } else {
        qint32 width = wholeNumber(image.WindowWidth()), level = wholeNumber(image.WindowCenter());
        if (flags[0]) width += 10;
        if (flags[1]) width -= 10;
        if (flags[2]) level += 10;
        if (flags[3]) level -= 10;
        image.setWindowWidth(width);
        image.setWindowCenter(level);
        showWindowLevel(image);
    }
    image.Redraw();
}

bool WLForm::Stepping() const { return m_timer->isActive(); }

void WLForm::cmdTouchSetWL_MouseDown(int index)
{
    ViewerState &v = Viewer();
    if (index == 4) {
        centre();
        return;
    }
    if (index < 0 || index > 8)
        return;
    // The steps read this shared slot, so emptying the viewer during a hold ends the loop at the
    // next tick.
    v.WindowLevelImage = v.CurrentImage;
    if (!v.WindowLevelImage)
        return;
    const QStringList parts = DirectionPattern(index).split(' ');
    for (int i = 0; i < 4; ++i)
        m_flags[size_t(i)] = parts.value(i) == QLatin1String("1");
    // Must be cleared before the first step, which would otherwise end the loop at once.
    StopPadLoop = false;
    // A second reference, kept so that endLoop can still reach the image after the shared slot is
    // emptied or replaced.
    m_image = v.WindowLevelImage;
    m_image->setDrawQuality1(1);
    m_image->setDrawQuality2(1);
    // The first step at once, then one step per interval until the button is released.
    step();
    if (!StopPadLoop)
        m_timer->start();
}

void WLForm::cmdTouchSetWL_MouseUp(int)
{
    StopPadLoop = true;
    // After the centre button no timer runs, so there is no drawing quality to restore.
    if (m_timer->isActive())
        endLoop();
}

void WLForm::step()
{
    const LibImagePtr image = Viewer().WindowLevelImage;
    if (StopPadLoop || !image) {
        endLoop();
        return;
    }
    // The mode is read at each step, so a change during a hold applies from the next one.
    ApplyStep(*image, m_flags, Viewer().TouchPanMode != 0);
}

void WLForm::endLoop()
{
    // Can run without a loop: m_image is emptied when it is taken, so a repeated call restores
    // nothing twice.
    m_timer->stop();
    StopPadLoop = true;
    // The image the loop started on draws at full quality again, also when the viewer dropped it.
    if (const LibImagePtr image = std::exchange(m_image, nullptr)) {
        image->setDrawQuality1(2);
        image->setDrawQuality2(2);
        image->Redraw();
    }
}

void WLForm::centre()
{
    const LibImagePtr image = Viewer().CurrentImage;
    if (!image)
        return;
    if (Viewer().TouchPanMode != 0) {
        DicomViewer *viewer = m_main ? m_main->DV[0] : nullptr;
        if (!viewer)
            return;
        const double zoom = image->ActualZoom();
        // A picture 2000 pixels wide at zoom 0.5 covers 1000; in a viewer 800 wide the scroll
        // becomes 500 - 400 = 100.
        const qint64 sx = qint64(std::nearbyint(image->PixelWidth() * zoom));
        const qint64 sy = qint64(std::nearbyint(image->PixelHeight() * zoom));
        // The scroll is where the viewer's corner lies in the zoomed picture: half the
        // difference, negative when the picture is smaller than the viewer.
        image->setScrollX(double(sx) / 2.0 - double(viewer->width()) / 2.0);
        image->setScrollY(double(sy) / 2.0 - double(viewer->height()) / 2.0);
    } else {
        // DefaultWindow takes the centre first and the width second. Both are applied only after
        // it returns, so a failure leaves the image's window unchanged.
        double c = 0, w = 0;
        try {
            image->DefaultWindow(c, w);
        } catch (...) {
            return; // no pixels: nothing to take a window from
        }
        image->setWindowCenter(c);
        image->setWindowWidth(w);
        showWindowLevel(*image);
    }
    image->Redraw();
}

void WLForm::Form_Load()
{
    int left = 0, top = 0;
    const bool haveLeft = storedNumber(QStringLiteral("xpos"), left);
    const bool haveTop = storedNumber(QStringLiteral("ypos"), top);
    QPoint place(TwipsToPixels(left), TwipsToPixels(top));
    DicomViewer *viewer = m_main ? m_main->DV[0] : nullptr;
    // Each missing coordinate is replaced on its own, and a stored one is kept. Without a viewer a
    // missing one stays 0. The pad is a top-level window, so the viewer's corner is needed in
    // screen coordinates.
    if ((!haveLeft || !haveTop) && viewer) {
        // The lower right corner of the main viewer, 50 twips from its right edge, above the
        // comment box.
        const QPoint origin = viewer->mapToGlobal(QPoint(0, 0));
        const int comment = m_main->txtImageComment ? m_main->txtImageComment->height() : 0;
        if (!haveLeft)
            place.setX(origin.x() + viewer->width() - width() - TwipsToPixels(50));
        if (!haveTop)
            place.setY(origin.y() + viewer->height() - height() - comment);
    }
    move(place);
}

void WLForm::Form_QueryUnload()
{
    const QPoint p = pos();
    // The folder must exist before the file can be written in it.
    QDir().mkpath(QFileInfo(positionFile()).path());
    IniFile::WritePrivateProfileString(kSection, QStringLiteral("xpos"), QString::number(PixelsToTwips(p.x())), positionFile());
    IniFile::WritePrivateProfileString(kSection, QStringLiteral("ypos"), QString::number(PixelsToTwips(p.y())), positionFile());
}

void WLForm::closeEvent(QCloseEvent *event)
{
    StopPadLoop = true;
    m_timer->stop();
    Form_QueryUnload();
    // Deletion on close is deferred, so the pointer is cleared now; a Load before the deletion
    // then builds a new pad instead of returning this one.
    if (s_instance == this)
        s_instance = nullptr;
    event->accept();
}
