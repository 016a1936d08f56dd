/*
 * Joins the main window's image controls to the functions of ViewerTools. The constructor fills
 * the function slots of the shared viewer state, the touch panel and the secondary display, and
 * connects the menu, the toolbar and the main viewer's mouse signals to handlers that pass the
 * call on. WheelZoom works on the active viewer, so its caller must set that with SetViewer
 * beforehand. It zooms in steps of a power of two around the point under the pointer.
 */
#include "viewer/viewercommands.h"
#include "core/appstate.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "platform/dicomviewer.h"
#include "viewer/bodypartcontrols.h"
#include "viewer/cropimage.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/imageoperations.h"
#include "viewer/mousetools.h"
#include "viewer/presetsform.h"
#include "viewer/secondaryform.h"
#include "viewer/touchpanel.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolBar>
#include <cmath>

namespace {

// The toolbar's tool buttons: one shows pressed, the last one chosen.
const char *const kToolKeys[] = {"pan", "roi", "magnify", "roiwl"};

} // namespace

ViewerCommands::ViewerCommands(MainWindow &form, const ImageMenu &entries) : QObject(&form), m_form(form)
{
    ViewerState &v = Viewer();
    v.CommentBox = form.txtImageComment;
    v.MainViewer = form.DV[0];
    // The lambdas that capture f are kept outside the window and could be called after it is gone;
    // the QPointer is null then and they do nothing.
    QPointer<MainWindow> f(&form);
    v.CutROI = [](LibLabelPtr &rectangle) { CutROI(rectangle); };
    v.UpdateDicomImages = [f](LibImagePtr &image) {
        if (f && f->ImageInfo)
            f->ImageInfo->UpdateDicomImages(image);
    };
    v.CompletePendingMove = [] {
        const ApplicationState &app = AppState();
        if (!app.PendingMoveSource.isEmpty() && !app.PendingMoveTarget.isEmpty())
            MoveFile(app.PendingMoveSource, app.PendingMoveTarget);
    };
    // The body-part rectangle is saved for the body part of the presets window.
    v.PresetsBodyPart = [] { return PresetsForm::CurrentBodyPart(); };
    v.PanToolSelected = [f] {
        if (f)
            SelectPanTool(*f);
    };
    if (form.BodyParts)
        form.BodyParts->ResetImages = [] { ViewerTools::ResetImages(); };
    // The touch panel has to exist as a child of form by now; one made later would keep empty
    // Commands, and its flip, rotate and zoom buttons would do nothing.
    if (TouchPanel *touch = form.findChild<TouchPanel *>()) {
        touch->Commands.FlipImagesHorizontal = ViewerTools::FlipImagesHorizontal;
        touch->Commands.FlipImagesVertical = ViewerTools::FlipImagesVertical;
        touch->Commands.RotateImageLeft = ViewerTools::RotateImageLeft;
        touch->Commands.RotateImageRight = ViewerTools::RotateImageRight;
        touch->Commands.ZoomImages = ViewerTools::ZoomImages;
    }
    // The same functions that DV_MouseDown, DV_MouseMove and DV_MouseUp call; SecondaryForm
    // switches the active viewer, so they work on its image.
    SecondaryForm::Tools().Down = ViewerTools::DoMouseDownEvent;
    SecondaryForm::Tools().Move = ViewerTools::DoMouseMoveEvent;
    SecondaryForm::Tools().Up = ViewerTools::DoMouseUpEvent;

    if (form.tbImage) {
        // Exclusive: checking one of the tool buttons releases the others. Buttons outside the
        // group, such as "left", are not affected.
        auto *group = new QActionGroup(this);
        group->setExclusive(true);
        for (const char *key : kToolKeys)
            if (QAction *a = form.ToolbarButton(form.tbImage, QString::fromLatin1(key))) {
                a->setCheckable(true);
                group->addAction(a);
            }
        connect(form.tbImage, &QToolBar::actionTriggered, this, [this](QAction *a) {
            if (a)
                tbImage_ButtonClick(a->property("key").toString());
        });
    }
    auto menu = [this](QAction *entry, void (ViewerCommands::*handler)()) {
        if (entry)
            connect(entry, &QAction::triggered, this, handler);
    };
    menu(entries.mnuFit, &ViewerCommands::mnuFit_Click);
    menu(entries.mnuHoriz, &ViewerCommands::mnuHoriz_Click);
    menu(entries.mnuVert, &ViewerCommands::mnuVert_Click);
    menu(entries.mnuLeft, &ViewerCommands::mnuLeft_Click);
    menu(entries.mnuRight, &ViewerCommands::mnuRight_Click);
    menu(entries.mnuInvert, &ViewerCommands::mnuInvert_Click);
    menu(entries.mnuMag, &ViewerCommands::mnuMag_Click);
    menu(entries.mnuROI, &ViewerCommands::mnuROI_Click);
    menu(entries.mnuROIWL, &ViewerCommands::mnuROIWL_Click);
    menu(entries.mnuImageMarkerL, &ViewerCommands::mnuImageMarkerL_Click);
    menu(entries.mnuImageMarkerR, &ViewerCommands::mnuImageMarkerR_Click);

    if (DicomViewer *dv = form.DV[0]) {
        connect(dv, &DicomViewer::MouseDown, this, &ViewerCommands::DV_MouseDown);
        connect(dv, &DicomViewer::MouseMove, this, &ViewerCommands::DV_MouseMove);
        connect(dv, &DicomViewer::MouseUp, this, &ViewerCommands::DV_MouseUp);
        connect(dv, &DicomViewer::MouseWheelZoom, this, &ViewerCommands::DV_MouseWheelZoom);
        // Maximising or resizing the window: the cells follow the viewer, fitted images are fitted
        // again and the labels placed again.
        connect(dv, &DicomViewer::Resized, this, [dv] {
            // FollowViewerSize works on the active viewer, so dv takes that place for the call.
            // The one before, dv2 during a right-button drag for example, is put back; with none
            // before, dv stays active.
            DicomViewer *active = ViewerTools::GetViewer();
            ViewerTools::SetViewer(dv);
            ViewerTools::FollowViewerSize();
            if (active)
                ViewerTools::SetViewer(active);
        });
    }
    if (form.txtImageComment)
        form.txtImageComment->installEventFilter(this);
}

bool ViewerCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form.txtImageComment && event->type() == QEvent::MouseButtonDblClick)
        txtImageComment_DblClick();
    return QObject::eventFilter(watched, event);
}

void ViewerCommands::SelectPanTool(MainWindow &form)
{
    if (QAction *pan = form.tbImage ? form.ToolbarButton(form.tbImage, QStringLiteral("pan")) : nullptr) {
        pan->setCheckable(true);
        // setChecked() does not emit triggered, so tbImage_ButtonClick does not run and the tool
        // has to be set below.
        pan->setChecked(true);
    }
    ViewerTools::SetCurrentTool(ViewerTool::Pan);
}

// ---- Image menu

void ViewerCommands::mnuFit_Click() { ViewerTools::FitCurrentImage(); }
void ViewerCommands::mnuHoriz_Click() { ViewerTools::FlipOnScreenHorizontal(); }
void ViewerCommands::mnuVert_Click() { ViewerTools::FlipOnScreenVertical(); }

void ViewerCommands::mnuLeft_Click()
{
    if (ViewerTools::HasCurrentImage())
        ViewerTools::RotateImageLeft();
}

void ViewerCommands::mnuRight_Click()
{
    if (ViewerTools::HasCurrentImage())
        ViewerTools::RotateImageRight();
}

void ViewerCommands::mnuInvert_Click()
{
    if (ViewerTools::HasCurrentImage())
        ViewerTools::InvertImages();
}

void ViewerCommands::mnuMag_Click() { ViewerTools::SetCurrentTool(ViewerTool::Magnifier); }
void ViewerCommands::mnuROI_Click() { ViewerTools::SetCurrentTool(ViewerTool::Crop); }
void ViewerCommands::mnuROIWL_Click() { ViewerTools::SetCurrentTool(ViewerTool::WindowLevelRect); }
void ViewerCommands::mnuImageMarkerL_Click() { ViewerTools::SetCurrentTool(ViewerTool::MarkerL); }
void ViewerCommands::mnuImageMarkerR_Click() { ViewerTools::SetCurrentTool(ViewerTool::MarkerR); }

void ViewerCommands::txtImageComment_DblClick() { Viewer().CommentBoxPinned = !Viewer().CommentBoxPinned; }

// ---- image toolbar

void ViewerCommands::tbImage_ButtonClick(const QString &key)
{
    Viewer().SideMarkerMode = 0;
    // The tool buttons choose the tool of the next left-button drag, with or without an image.
    if (key == QLatin1String("pan"))
        return ViewerTools::SetCurrentTool(ViewerTool::Pan);
    if (key == QLatin1String("roi"))
        return ViewerTools::SetCurrentTool(ViewerTool::Crop);
    if (key == QLatin1String("roiwl"))
        return ViewerTools::SetCurrentTool(ViewerTool::WindowLevelRect);
    if (key == QLatin1String("magnify"))
        return ViewerTools::SetCurrentTool(ViewerTool::Magnifier);
    // The commands from here on need an image; "reset" and "print" stop here too without one.
    if (!ViewerTools::HasCurrentImage())
        return;
    if (key == QLatin1String("left"))
        mnuLeft_Click();
    else if (key == QLatin1String("right"))
        mnuRight_Click();
    else if (key == QLatin1String("fliph"))
        mnuHoriz_Click();
    else if (key == QLatin1String("flipv"))
        mnuVert_Click();
    else if (key == QLatin1String("zoomin"))
        ViewerTools::ZoomCurrentImageBy(0.1);
    else if (key == QLatin1String("zoomout"))
        ViewerTools::ZoomCurrentImageBy(-0.1);
    else if (key == QLatin1String("invert"))
        ViewerTools::InvertImages();
    else if (key == QLatin1String("reset")) {
        if (m_form.BodyParts)
            m_form.BodyParts->cmdTouchReset_Click();
    } else if (key == QLatin1String("print")) {
        if (Services().mnuPrint_Click)
            Services().mnuPrint_Click(m_form);
    }
}

// ---- the main viewer's events

void ViewerCommands::DV_MouseDown(int button, int shift, int x, int y)
{
    // Set on the press alone: the moves and the release of the drag rely on it.
    ViewerTools::SetViewer(m_form.DV[0]);
    ViewerTools::DoMouseDownEvent(button, shift, x, y);
}

void ViewerCommands::DV_MouseMove(int button, int shift, int x, int y)
{
    ViewerTools::DoMouseMoveEvent(button, shift, x, y);
}

void ViewerCommands::DV_MouseUp(int button, int shift, int x, int y)
{
    // The secondary display copies the window after this (its own handler of the event).
    ViewerTools::DoMouseUpEvent(button, shift, x, y);
}

void ViewerCommands::DV_MouseWheelZoom(int, int amount, int x, int y)
{
    DicomViewer *dv = m_form.DV[0];
    if (!dv)
        return;
    const int hit = dv->ImageIndexAt(x, y);
    // Images count from 1, and 0 means no hit. The test comes before SelectPanTool so that a wheel
    // turn beside the images does not change the tool.
    if (hit == 0 || hit > dv->ViewerImages().ItemCount())
        return;
    SelectPanTool(m_form);
    ViewerTools::SetViewer(dv);
    ViewerTools::WheelZoom(amount, x, y);
}

namespace ViewerTools {

// Zoom levels are 2 to the power step / 10, so ten notches double or halve the size. A negative
// amount zooms in, a positive one out. Returns true when an image was handled, also at a limit
// where the zoom stays; false without a viewer, an image at x, y or a usable zoom.
bool WheelZoom(int amount, int x, int y)
{
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return false;
    const int hit = viewer->ImageIndexAt(x, y);
    if (hit == 0 || hit > viewer->ViewerImages().ItemCount())
        return false;
    const LibImagePtr img = viewer->ViewerImages().ItemAt(hit);
    // The pointer within the cell of the image.
    const QRect cell = img->CellRect();
    const int cx = x - cell.left();
    const int cy = y - cell.top();
    // Read before fitting is switched off and written back as fixed values, so the picture starts
    // from where the fit had put it.
    const qint32 sx = RoundEven(img->ActualScrollX());
    const qint32 sy = RoundEven(img->ActualScrollY());
    const float az = float(img->ActualZoom());
    // Also stops NaN; the logarithm below needs a number above 0. It returns before anything has
    // been changed, so there is nothing to restore.
    if (!(az > 0))
        return false;
    // The nearest whole step: zoom 1 gives 0, 0.5 gives -10, 1.5 gives 6 (5.85 rounded). One notch
    // in from 1.5 is then step 7, zoom 1.62.
    qint32 step = RoundEven(std::log2(double(az)) * 10);
    viewer->setAutoRedraw(false);
    img->setFitToCell(false);
    img->setZoom(az);
    img->setScrollX(sx);
    img->setScrollY(sy);
    img->setDrawQuality1(1);
    img->setDrawQuality2(1);
    // Every return from here on has to call this, or the viewer stays without auto redraw and the
    // image at the qualities set above.
    auto restore = [&] {
        viewer->setAutoRedraw(true);
        img->setDrawQuality1(4);
        img->setDrawQuality2(3);
        img->Redraw();
    };
    if (amount < 0) {
        // Step 40 is zoom 16 and -40 is 0.0625. A zoom of 20 counts as step 43: it cannot go
        // further in, but a notch out takes it to 42.
        if (step >= 40) {
            restore();
            return true;
        }
        ++step;
    } else if (amount > 0) {
        if (step <= -40) {
            restore();
            return true;
        }
        --step;
    }
    // The point under the pointer, in picture pixels at the old zoom. Divided by az and multiplied
    // by nz it gives its new place, and taking cx off again keeps it under the pointer. With az 1,
    // cx 100 and sx 50, px is 150; one notch in makes nz 1.0718, nx 161 and the scroll 61.
    const double px = cx + sx, py = cy + sy;
    img->setZoom(std::pow(2.0, step / 10.0));
    const double nz = img->Zoom();
    const qint32 nx = RoundEven(nz * (px / az));
    const qint32 ny = RoundEven(nz * (py / az));
    img->setScrollX(nx - cx);
    img->setScrollY(ny - cy);
    SetZoomLabel(*img, nz);
    UpdateRulerLabel(img);
    restore();
    return true;
}

} // namespace ViewerTools
