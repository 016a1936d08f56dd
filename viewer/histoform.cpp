/*
 * Draws the grey-value counts of the current image as vertical lines in a single top-level window.
 * ShowForm creates the window, Form_Load places it and DrawHistogram fills m_lines through
 * HistogramLayout::Bars; paintEvent then replays those lines, so a repaint does not touch the
 * image again. s_instance marks the loaded window and is cleared on both ways out: closeEvent,
 * which first stores the position, and unloadSelf, which skips storing when there is no image to
 * show. Layout and stored positions are in twips, while Qt's geometry is in pixels.
 */
#include "histoform.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "viewer/viewertools.h"
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

const char *kPositionKey = "HistoForm";

// Rounds with nearbyint, by default halves to the even number (2.5 gives 2, 3.5 gives 4); NaN and
// infinity become 0.
qint32 wholeNumber(double v) { return std::isfinite(v) ? qint32(std::nearbyint(v)) : 0; }

} // namespace

QPointer<HistoForm> HistoForm::s_instance;

std::vector<HistogramLine> HistogramLayout::Bars(const std::vector<qint32> &histogram)
{
    std::vector<HistogramLine> bars;
    // An empty vector gives n = -1 and two entries give n = 1; both leave no inner entry and
    // return no bars.
    const int n = int(histogram.size()) - 1; // entries 0..n
    if (n < 2)
        return bars;
    qint64 peak = 0;
    // The first and last entries are left out of the peak as they are out of the bars, so a large
    // count at either end cannot flatten the rest.
    for (int i = 1; i <= n - 1; ++i)
        peak = std::max<qint64>(peak, histogram[size_t(i)]);
    if (peak <= 0)
        return bars;
    // Up to 1140 bars keep the full spacing of 4 (4560 / 1140 = 4). With 2280 bars it becomes 2,
    // and the last bar lands on x = 0.
    const double spacing = std::min(BarSpacing, TemplateX / double(n - 1));
    bars.reserve(size_t(n - 1));
    for (int i = 1; i <= n - 1; ++i) {
        HistogramLine line;
        line.x = TemplateX - spacing * i;
        line.y1 = BaseY;
        // Scaled to the peak: the highest count gives y2 = 0, half of it 1500, and a zero count
        // gives y2 = BaseY, a line without length.
        line.y2 = BaseY - double(histogram[size_t(i)]) * BaseY / double(peak);
        bars.push_back(line);
    }
    return bars;
}

HistoForm::HistoForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName("HistoForm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Histogram");
    // Design size: the template line and its base line with a margin.
    resize(TwipsToPixels(4800), TwipsToPixels(3600));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
}

HistoForm *HistoForm::instance() { return s_instance.data(); }

HistoForm *HistoForm::ShowForm()
{
    // An open window is not redrawn here, so it still shows the image it was loaded with.
    if (HistoForm *open = s_instance.data()) {
        open->show();
        open->raise();
        return open;
    }
    auto *form = new HistoForm;
    // Set before Form_Load, because unloadSelf clears s_instance during loading; set afterwards,
    // it would point to a window about to be deleted.
    s_instance = form;
    form->Form_Load();
    // Reading the flag is still valid here: unloadSelf uses deleteLater, so the object lives until
    // the event loop runs.
    if (form->m_unloaded)
        return nullptr;
    form->show();
    // Once shown the window has its frame: the place is measured again with it.
    if (form->m_defaultPlaced)
        form->move(DefaultPosition(form->frameGeometry().size(), ViewerTools::GetViewer()));
    return form;
}

void HistoForm::Form_Load()
{
    const WindowSettings ws = GetWindowSettings(kPositionKey);
    // A zero width or height counts as no stored position. Sizes that round down to 0 pixels are
    // raised to 1.
    if (ws.Width != 0 && ws.Height != 0)
        setGeometry(TwipsToPixels(ws.Left), TwipsToPixels(ws.Top), std::max(1, TwipsToPixels(ws.Width)),
                    std::max(1, TwipsToPixels(ws.Height)));
    else {
        move(DefaultPosition(size(), ViewerTools::GetViewer()));
        m_defaultPlaced = true;
    }
    DrawHistogram();
}

QPoint HistoForm::DefaultPosition(const QSize &size, const QWidget *viewer)
{
    constexpr int margin = 8;
    QScreen *screen = viewer && viewer->screen() ? viewer->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Beside the viewer: at its right edge, half way down, between the image's corner labels.
    QPoint pos = area.topLeft() + QPoint(margin, margin);
    int top = area.top();
    if (viewer && viewer->isVisible()) {
        const QRect v(viewer->mapToGlobal(QPoint(0, 0)), viewer->size());
        pos = QPoint(v.right() - size.width() - margin, v.top() + std::max(margin, (v.height() - size.height()) / 2));
        // Never over the main window's menu bar.
        if (const auto *main = qobject_cast<const QMainWindow *>(viewer->window()))
            if (const QMenuBar *bar = main->menuBar(); bar && bar->isVisible())
                top = std::max(top, bar->mapToGlobal(QPoint(0, bar->height())).y());
    }
    // QRect::right() is left + width - 1, hence the + 1: on a 1920 pixel wide area starting at 0,
    // a 320 pixel window may start at 1600 at most. The inner max keeps the upper bound from
    // falling below the lower one when the window is larger than the area, which std::clamp does
    // not allow.
    pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    pos.setY(std::clamp(pos.y(), top, std::max(top, area.bottom() + 1 - size.height())));
    return pos;
}

void HistoForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoForm::unloadSelf()
{
    // Tells ShowForm to return nullptr. Since close() is not called, closeEvent does not run and
    // no position is saved.
    m_unloaded = true;
    m_lines.clear();
    if (s_instance == this)
        s_instance = nullptr;
    deleteLater();
}

void HistoForm::DrawHistogram()
{
    DicomViewer *viewer = ViewerTools::GetViewer();
    if (!viewer || viewer->ViewerImages().ItemCount() < 1) {
        unloadSelf();
        return;
    }
    const LibImagePtr img = ViewerTools::GetCurrentImage();
    m_lines.clear(); // every bar of an earlier drawing goes
    if (!img) {
        unloadSelf();
        return;
    }
    try {
        const double max = img->MaximumPixelValue();
        const double min = img->MinimumPixelValue();
        // The caption is set before the counting, so it stays if Histogram throws.
        setWindowTitle(QStringLiteral("Max: %1 Min: %2").arg(wholeNumber(max)).arg(wholeNumber(min)));
        m_lines = HistogramLayout::Bars(img->Histogram(min, max, 1.0));
    } catch (const LibError &e) {
        // An image without readable pixels shows its caption and no bars.
        LogError(e.number(), e.description(), "HistoForm DrawHistogram");
    }
    update();
}

void HistoForm::Form_QueryUnload()
{
    // geometry() leaves out the window frame, matching setGeometry in Form_Load; frameGeometry()
    // here would shift and enlarge the window at each reopening.
    const QRect g = geometry();
    SaveWindowSettings(kPositionKey, qint32(PixelsToTwips(g.left())), qint32(PixelsToTwips(g.top())),
                       qint32(PixelsToTwips(g.width())), qint32(PixelsToTwips(g.height())));
}

void HistoForm::Form_MouseMove(int button)
{
    if (button == 1)
        DragForm(this);
}

void HistoForm::DragForm(QWidget *form)
{
    if (!form)
        return;
    // A widget still holding the mouse would keep the pointer events that the system move needs.
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    // windowHandle() is null until the native window exists; then there is nothing to move.
    if (QWindow *w = form->windowHandle())
        w->startSystemMove();
}

void HistoForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Width 0 makes a cosmetic pen, one pixel wide whatever the scale; the lines stay in twips and
    // the painter converts them.
    p.setPen(QPen(Qt::black, 0));
    p.scale(1.0 / TwipsPerPixel, 1.0 / TwipsPerPixel);
    for (const HistogramLine &line : m_lines)
        p.drawLine(QPointF(line.x, line.y1), QPointF(line.x, line.y2));
}

void HistoForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Form_DblClick();
}

void HistoForm::mouseMoveEvent(QMouseEvent *event)
{
    Form_MouseMove(event->buttons() & Qt::LeftButton ? 1 : 0);
}

void HistoForm::closeEvent(QCloseEvent *event)
{
    Form_QueryUnload();
    // Cleared now rather than by the QPointer at destruction, because WA_DeleteOnClose deletes
    // later; a ShowForm in between would otherwise raise the closing window.
    if (s_instance == this)
        s_instance = nullptr;
    event->accept();
}
