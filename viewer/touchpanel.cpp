/*
 * Turns presses on the touch buttons into tool choices, image commands and windows. Tool buttons
 * take the highlight and then set the current tool or open the pad, while flip, rotate and zoom go
 * through the functions in Commands, which ViewerCommands fills in, and do nothing while these are
 * empty. The filter button also has its presses and releases watched, because two flags passed
 * between press, release and click decide whether the panel opens or closes.
 */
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
    // Red is in the lowest byte: 0x00FF8080 gives 0x80, 0x80 and 0xFF, so the text reads rgb(128,
    // 128, 255).
    return QStringLiteral("background-color: rgb(%1, %2, %3);").arg(colour & 0xFF).arg((colour >> 8) & 0xFF).arg((colour >> 16) & 0xFF);
}

} // namespace

// The main window is the Qt parent: it deletes the panel, and findChild on it finds the panel. A
// button left null is passed over by wire.
TouchPanel::TouchPanel(MainWindow &form, const Buttons &buttons) : QObject(&form), m_form(form), m_buttons(buttons)
{
    const auto wire = [this](QPushButton *b, void (TouchPanel::*handler)()) {
        if (b)
            connect(b, &QPushButton::clicked, this, handler);
    };
    wire(buttons.cmdTouchCrop, &TouchPanel::cmdTouchCrop_Click);
    wire(buttons.cmdTouchMagnify, &TouchPanel::cmdTouchMagnify_Click);
    wire(buttons.cmdTouchROIWL, &TouchPanel::cmdTouchROIWL_Click);
    wire(buttons.cmdTouchPan, &TouchPanel::cmdTouchPan_Click);
    wire(buttons.cmdTouchWL, &TouchPanel::cmdTouchWL_Click);
    wire(buttons.cmdTouchFlipHori, &TouchPanel::cmdTouchFlipHori_Click);
    wire(buttons.cmdTouchFlipVert, &TouchPanel::cmdTouchFlipVert_Click);
    wire(buttons.cmdTouchRCCW, &TouchPanel::cmdTouchRCCW_Click);
    wire(buttons.cmdTouchRCW, &TouchPanel::cmdTouchRCW_Click);
    wire(buttons.cmdTouchZoomIn, &TouchPanel::cmdTouchZoomIn_Click);
    wire(buttons.cmdTouchZoomOut, &TouchPanel::cmdTouchZoomOut_Click);
    wire(buttons.cmdTouchFilter, &TouchPanel::cmdTouchFilter_Click);
    wire(buttons.cmdTouchEditSettings, &TouchPanel::cmdTouchEditSettings_Click);
    wire(buttons.cmdTouchWkl, &TouchPanel::cmdTouchWkl_Click);
    if (buttons.cmdTouchFilter)
        buttons.cmdTouchFilter->installEventFilter(this);
}

QPushButton *TouchPanel::HighlightedToolButton() const { return m_highlighted.data(); }

void TouchPanel::highlight(QPushButton *chosen)
{
    // An empty style sheet gives the other buttons their normal look back, so at most one shows as
    // chosen.
    for (QPushButton *b : {m_buttons.cmdTouchROIWL, m_buttons.cmdTouchMagnify, m_buttons.cmdTouchWL, m_buttons.cmdTouchPan,
                           m_buttons.cmdTouchCrop})
        if (b)
            b->setStyleSheet(b == chosen ? backColourStyle(ChosenToolColour) : QString());
    m_highlighted = chosen;
}

void TouchPanel::cmdTouchCrop_Click()
{
    highlight(m_buttons.cmdTouchCrop);
    ViewerTools::SetCurrentTool(ViewerTool::Crop);
}

void TouchPanel::cmdTouchMagnify_Click()
{
    highlight(m_buttons.cmdTouchMagnify);
    ViewerTools::SetCurrentTool(ViewerTool::Magnifier);
}

void TouchPanel::cmdTouchROIWL_Click()
{
    highlight(m_buttons.cmdTouchROIWL);
    ViewerTools::SetCurrentTool(ViewerTool::WindowLevelRect);
}

void TouchPanel::cmdTouchPan_Click()
{
    highlight(m_buttons.cmdTouchPan);
    // Set before the pad opens. Pan and window/level share the one WLForm, and this mode and the
    // title tell them apart; neither handler sets the mouse tool itself.
    Viewer().TouchPanMode = 1;
    openPad(m_buttons.cmdTouchPan);
}

void TouchPanel::cmdTouchWL_Click()
{
    highlight(m_buttons.cmdTouchWL);
    Viewer().TouchPanMode = 0;
    openPad(m_buttons.cmdTouchWL);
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

// ZoomImages takes a zoom and not a factor, so the step is added: a fitted image at 0.43 goes to
// 0.53 on zoom in and to 0.33 on zoom out.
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
    if (QWidget *panel = m_buttons.picFilter)
        panel->setVisible(panel->isHidden());
    FilterPanelOpen = true;
}

// Runs before the click. On the first press FilterPanelOpen is false, so nothing is marked and the
// click opens the panel; on the next it is true, and the release closes the panel.
void TouchPanel::cmdTouchFilter_MouseDown()
{
    if (FilterPanelOpen)
        FilterPanelClosing = true;
}

bool TouchPanel::cmdTouchFilter_MouseUp()
{
    if (!FilterPanelClosing)
        return false;
    // The button does not get this release, so it would stay drawn as pressed.
    if (m_buttons.cmdTouchFilter)
        m_buttons.cmdTouchFilter->setDown(false);
    if (m_buttons.picFilter)
        m_buttons.picFilter->hide();
    FilterPanelOpen = false;
    FilterPanelClosing = false;
    // True makes eventFilter swallow the release. Otherwise a click would follow, find the panel
    // hidden and show it again.
    return true;
}

bool TouchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_buttons.cmdTouchFilter) {
        // The type is tested before the cast, which holds only for mouse events.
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
