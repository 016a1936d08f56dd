#include "touchpanel.h"
#include "core/appstate.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "database/messageboxes.h"
#include "viewer/presetsform.h"
#include "viewer/viewertools.h"
#include "viewer/wlform.h"
#include <QMouseEvent>
#include <QPushButton>

namespace {

QString backColourStyle(quint32 colour)
{
    return QStringLiteral("background-color: rgb(%1, %2, %3);").arg(colour & 0xFF).arg((colour >> 8) & 0xFF).arg((colour >> 16) & 0xFF);
}

} // namespace

TouchPanel::TouchPanel(MainWindow &form) : QObject(&form), m_form(form)
{
    const auto wire = [this](QPushButton *b, void (TouchPanel::*handler)()) {
        if (b)
            connect(b, &QPushButton::clicked, this, handler);
    };
    wire(form.cmdTouchCrop, &TouchPanel::cmdTouchCrop_Click);
    wire(form.cmdTouchMagnify, &TouchPanel::cmdTouchMagnify_Click);
    wire(form.cmdTouchROIWL, &TouchPanel::cmdTouchROIWL_Click);
    wire(form.cmdTouchPan, &TouchPanel::cmdTouchPan_Click);
    wire(form.cmdTouchWL, &TouchPanel::cmdTouchWL_Click);
    wire(form.cmdTouchFlipHori, &TouchPanel::cmdTouchFlipHori_Click);
    wire(form.cmdTouchFlipVert, &TouchPanel::cmdTouchFlipVert_Click);
    wire(form.cmdTouchRCCW, &TouchPanel::cmdTouchRCCW_Click);
    wire(form.cmdTouchRCW, &TouchPanel::cmdTouchRCW_Click);
    wire(form.cmdTouchZoomIn, &TouchPanel::cmdTouchZoomIn_Click);
    wire(form.cmdTouchZoomOut, &TouchPanel::cmdTouchZoomOut_Click);
    wire(form.cmdTouchFilter, &TouchPanel::cmdTouchFilter_Click);
    wire(form.cmdTouchEditSettings, &TouchPanel::cmdTouchEditSettings_Click);
    wire(form.cmdTouchWkl, &TouchPanel::cmdTouchWkl_Click);
    if (form.cmdTouchFilter)
        form.cmdTouchFilter->installEventFilter(this);
}

QPushButton *TouchPanel::HighlightedToolButton() const { return m_highlighted.data(); }

void TouchPanel::highlight(QPushButton *chosen)
{
    for (QPushButton *b : {m_form.cmdTouchROIWL, m_form.cmdTouchMagnify, m_form.cmdTouchWL, m_form.cmdTouchPan,
                           m_form.cmdTouchCrop})
        if (b)
            b->setStyleSheet(b == chosen ? backColourStyle(ChosenToolColour) : QString());
    m_highlighted = chosen;
}

void TouchPanel::cmdTouchCrop_Click()
{
    highlight(m_form.cmdTouchCrop);
    ViewerTools::SetCurrentTool(ViewerTool::Crop);
}

void TouchPanel::cmdTouchMagnify_Click()
{
    highlight(m_form.cmdTouchMagnify);
    ViewerTools::SetCurrentTool(ViewerTool::Magnifier);
}

void TouchPanel::cmdTouchROIWL_Click()
{
    highlight(m_form.cmdTouchROIWL);
    ViewerTools::SetCurrentTool(ViewerTool::WindowLevelRect);
}

void TouchPanel::cmdTouchPan_Click()
{
    highlight(m_form.cmdTouchPan);
    Viewer().TouchPanMode = 1;
    openPad(m_form.cmdTouchPan);
}

void TouchPanel::cmdTouchWL_Click()
{
    highlight(m_form.cmdTouchWL);
    Viewer().TouchPanMode = 0;
    openPad(m_form.cmdTouchWL);
}

void TouchPanel::openPad(QPushButton *pressed)
{
    WLForm *pad = WLForm::Load(&m_form);
    if (!pad)
        return;
    if (pressed)
        pad->setWindowTitle(pressed->text());
    pad->show();
    SetWindowOpacity(pad, 150);
}

void TouchPanel::cmdTouchFlipHori_Click()
{
    const LibImagePtr image = Viewer().CurrentImage;
    if (!image)
        return;
    // The flip bits act on the screen axes after the rotation (ViewTransform): the horizontal
    // flip turns the picture left to right on the screen whatever its rotation.
    if (Commands.FlipImagesHorizontal)
        Commands.FlipImagesHorizontal(false);
}

void TouchPanel::cmdTouchFlipVert_Click()
{
    const LibImagePtr image = Viewer().CurrentImage;
    if (!image)
        return;
    if (Commands.FlipImagesVertical)
        Commands.FlipImagesVertical(false);
}

void TouchPanel::cmdTouchRCCW_Click()
{
    if (Viewer().CurrentImage && Commands.RotateImageLeft)
        Commands.RotateImageLeft();
}

void TouchPanel::cmdTouchRCW_Click()
{
    if (Viewer().CurrentImage && Commands.RotateImageRight)
        Commands.RotateImageRight();
}

void TouchPanel::zoomBy(double step)
{
    const LibImagePtr image = Viewer().CurrentImage;
    if (!image || !Commands.ZoomImages)
        return;
    // The zoom in effect (a fitted image's fitted zoom) is the one the step starts from.
    Commands.ZoomImages(image->ActualZoom() + step, false);
}

void TouchPanel::cmdTouchZoomIn_Click() { zoomBy(0.1); }
void TouchPanel::cmdTouchZoomOut_Click() { zoomBy(-0.1); }

void TouchPanel::cmdTouchFilter_Click()
{
    if (QWidget *panel = m_form.picFilter)
        panel->setVisible(panel->isHidden());
    FilterPanelOpen = true;
}

void TouchPanel::cmdTouchFilter_MouseDown()
{
    if (FilterPanelOpen)
        FilterPanelClosing = true;
}

bool TouchPanel::cmdTouchFilter_MouseUp()
{
    if (!FilterPanelClosing)
        return false;
    if (m_form.cmdTouchFilter)
        m_form.cmdTouchFilter->setDown(false);
    if (m_form.picFilter)
        m_form.picFilter->hide();
    FilterPanelOpen = false;
    FilterPanelClosing = false;
    return true;
}

bool TouchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form.cmdTouchFilter) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            cmdTouchFilter_MouseDown();
        } else if (event->type() == QEvent::MouseButtonRelease
                   && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // The closing press releases the button itself: no click follows it.
            if (cmdTouchFilter_MouseUp())
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TouchPanel::cmdTouchEditSettings_Click() { PresetsForm::cmdTouchEditSettings_Click(m_form); }

void TouchPanel::cmdTouchWkl_Click() { m_form.mnuWorklist_Click(); }
