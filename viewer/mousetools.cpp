/*
 * Turns mouse presses, moves and releases on the active viewer into window/level drags, panning, a
 * magnifier lens, crop and region rectangles, and side markers. The press picks the image and puts
 * drag origins or a rubber-band label into the shared ViewerState; moves compute new values from
 * these; the release finishes the tool and drops the image pointers. A release counts after a
 * press that hit an image, so the order down, move, up matters. Region rectangles end in
 * ReCalculateWL, which derives a window from the pixels inside.
 */
#include "viewer/mousetools.h"
#include "acquisition/dicomimagecreator.h"
#include "acquisition/dximageattributes.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/inifile.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include "platform/programfolder.h"
#include "viewer/cropimage.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <algorithm>
#include <cmath>
#include <exception>

namespace ViewerTools {

namespace {

constexpr quint32 kSelectionColour = 0xFF4444;
constexpr quint32 kRed = 0x0000FF;
constexpr int kMagnifierHalf = 125;   // the magnifier window is 250 x 250 pixels

// Runs one step of a handler; a failure is logged with the handler's source and the next step runs.
template <typename F> void step(const char *source, F &&f)
{
    // A return inside the lambda ends this step alone, not the handler around it. Exceptions of
    // types other than the two caught here pass on to the caller.
    try {
        f();
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), QString::fromLatin1(source));
    } catch (const std::exception &e) {
        LogError(0, QString::fromLocal8Bit(e.what()), QString::fromLatin1(source));
    }
}

bool viewerHoldsImages(DicomViewer *viewer) { return viewer && viewer->ViewerImages().ItemCount() > 0; }

bool isRectangleTool(qint16 tool)
{
    return tool == ViewerTool::Crop || tool == ViewerTool::WindowLevelRect || tool == ViewerTool::BodyPartRect;
}

// A drag from right to left or bottom to top gives the same rectangle as the other way round.
void normaliseRectangle(LibLabel &label)
{
    // The rectangle is read once before any field changes, since Left and Width depend on each
    // other. A drag from x 100 to x 60 has Left 100 and Width -40 and should end as Left 60 and
    // Width 40.
    const QRectF r = label.rect();
    label.Left = r.left();
    label.Top = r.top();
    label.Width = r.width();
    label.Height = r.height();
}

// The side-marker copy: the current image with only the marker burnt into its pixels, written
// into the scan directory, where the watcher takes it in as a new image of the study.
void writeMarkerCopy(const LibImagePtr &image, const LibLabel &marker)
{
    // The letter is burnt in as the user sees it: the picture is rendered turned and flipped as
    // shown, with the marker upright on it, and then turned back into the source's pixel order.
    // The copy keeps the source's display state in its attributes, so it shows turned, flipped
    // and enhanced as its source, and its letter reads as it was placed. The edge enhancement is
    // left out of the pixels (the attributes bring it).
    const int rotation = image->DisplayRotation();
    const int flip = image->DisplayFlip();
    // Work goes on in a clone with its own copy of the marker, so the other labels of the source
    // stay out of the burnt-in pixels and the source keeps them.
    LibImagePtr canvas = image->Clone();
    canvas->setDisplayEdgeStrength(0);
    canvas->Labels()->Clear();
    canvas->Labels()->Add(std::make_shared<LibLabel>(marker));
    int bits = image->FindAttribute(0x0028, 0x0101).toInt();
    // A missing or unreadable Bits Stored value reads as 0 and falls back to 8 bits, as does a
    // value above 16.
    if (bits < 1 || bits > 16)
        bits = 8;
    LibImagePtr shown = canvas->RenderWithLabels(bits, 1, true, 1.0);
    canvas.reset();
    if (rotation != 0 || flip != 0) {
        // The way back: a mirror turns the other way round (H R H = R^-1), so with one mirror the
        // same quarter turns undo the turn, without one the opposite ones.
        const bool oneMirror = flip == 1 || flip == 2;
        // With rotation 1 and no flip, three more quarter turns complete the circle; with rotation
        // 1 and one mirror, a single further turn brings the picture back. Rotation 0 stays 0
        // through the modulo.
        shown->setDisplayRotation(oneMirror ? rotation : (4 - rotation) % 4);
        shown->setDisplayFlip(flip);
        shown = shown->MakeReducedCopy(0, 0, shown->PixelWidth(), shown->PixelHeight(), 1.0);
    }
    const LibImagePtr copy = shown;
    // Every attribute of the source but the pixels; the description of the rendered pixels stays.
    copy->CopyAttributesFrom(*image, true);
    // The pixels are display values now: no window or lookup of the source.
    copy->RemoveAttribute(0x0028, 0x1050);
    // Window width, modality lookup and VOI lookup have to go after CopyAttributesFrom, which
    // brings them in from the source; left in, they would be applied to pixels that already went
    // through them.
    copy->RemoveAttribute(0x0028, 0x1051);
    copy->RemoveAttribute(0x0028, 0x3000);
    copy->RemoveAttribute(0x0028, 0x3010);
    copy->RemoveAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker);
    DxImage::SetDisplayValueWindow(*copy);
    DxImage::MarkDerived(*copy, *image, QStringLiteral("Side marker %1 burnt in").arg(marker.Text), true,
                         DxImage::DerivedPixels::Rendering);
    // The new identifier is set after the attributes were copied, because the source's own SOP
    // Instance UID would otherwise replace it. It also names the file, so the copy does not
    // overwrite another one in the folder.
    const QString uid = LibUidGenerator().NewUID();
    copy->setSopInstanceUid(uid);
    QDir().mkpath(ProgramFolder::file(QStringLiteral("scans")));
    copy->WriteFile(ProgramFolder::file(QStringLiteral("scans/") + uid + QStringLiteral(".dcm")), true);
}

} // namespace

int WindowLevelDragFactor(const LibImage &image)
{
    // Sixteen stored bits make a drag four times as fast: 10 pixels change the window by 40
    // instead of 10. Other depths, 12 bits included, and a missing attribute give 1.
    return image.FindAttribute(0x0028, 0x0101).toInt() == 16 ? 4 : 1;
}

// ---------------------------------------------------------------- mouse down

void DoMouseDownEvent(int button, int, int x, int y)
{
    static const char *src = "ViewerTools DoMouseDownEvent";
    ViewerState &v = Viewer();
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    // Image numbers start at 1. A press beside the images returns before ClickHitImage is set, so
    // the matching release does nothing.
    const int n = viewer->ImageIndexAt(x, y);
    if (n < 1 || n > viewer->ViewerImages().ItemCount())
        return;
    if (v.MainViewer && viewer != v.MainViewer) {
        // The secondary display: its image is a copy of its own; the main viewer's current
        // image, selection and store stay as they are.
        if (button != 2)
            return;
        step(src, [&] {
            // The flag lets DoMouseUpEvent act on this press too; without it the draw quality
            // would stay at the drag setting and WindowLevelImage would stay set.
            v.ClickHitImage = true;
            v.WindowLevelImage = viewer->ViewerImages().ItemAt(n);
            v.WindowLevelImage->setDrawQuality1(1);
            v.WindowLevelImage->setDrawQuality2(1);
            const int f = WindowLevelDragFactor(*v.WindowLevelImage);
            v.DragOriginX = RoundEven(v.WindowLevelImage->WindowWidth()) - x * f;
            v.DragOriginY = RoundEven(v.WindowLevelImage->WindowCenter()) + y * f;
        });
        return;
    }
    // The frame of the image selected before is removed first. This is a step of its own, so that
    // a failure on the old image does not keep the new one from being selected.
    step(src, [&] {
        if (v.CurrentImagePinned && v.CurrentImage) {
            v.CurrentImage->setFrameWidth(0);
            v.CurrentImage->Redraw();
        }
    });
    step(src, [&] {
        const LibImagePtr image = viewer->ViewerImages().ItemAt(n);
        // Read before setCurrentPane, which changes the viewer's current image; afterwards the
        // comparison below could no longer tell that the pane has changed.
        const LibImagePtr before = viewer->ViewerCurrentImage();
        // The pane clicked becomes the viewer's current image: saving, fitting and sending act on it.
        viewer->setCurrentPane(n);
        if (before && before != image && v.CurrentPaneChanged)
            v.CurrentPaneChanged(before, image);
        // Translates the 1-based pane number into a store index: with FirstIndex 5, pane 1 is
        // entry 5 and pane 3 is entry 7.
        if (v.ImageStateStore)
            v.ImageStateStore->SelectedIndex = v.ImageStateStore->FirstIndex() + n - 1;
        v.CurrentImage = image;
        v.CurrentImagePinned = true;
        image->setSelectionMarker(true);
        image->setFrameWidth(3);
        image->setFrameColour(kSelectionColour);
        v.ClickHitImage = true;
        if (v.ImageStateStore)
            v.ImageStateStore->SetCurrentIndex(v.ImageStateStore->SelectedIndex);
        image->Redraw();
    });
    if (button == 2) {
        step(src, [&] {
            // Taken after the step above has updated the selection. The image is held until the
            // release, so the drag keeps changing it even when the pointer wanders over another
            // pane.
            v.WindowLevelImage = GetCurrentImage();
            if (!v.WindowLevelImage)
                return;
            v.WindowLevelImage->setDrawQuality1(1);
            v.WindowLevelImage->setDrawQuality2(1);
            const int f = WindowLevelDragFactor(*v.WindowLevelImage);
            // The origin is the width less the scaled pointer position, so a move just adds the
            // scaled position again. Width 400 pressed at x 100 with factor 4 gives origin 0, and
            // x 110 then gives width 440.
            v.DragOriginX = RoundEven(v.WindowLevelImage->WindowWidth()) - x * f;
            // The sign is turned round for the centre, so dragging up raises it: centre 200
            // pressed at y 50 with factor 1 gives origin 250, and y 40 then gives 210.
            v.DragOriginY = RoundEven(v.WindowLevelImage->WindowCenter()) + y * f;
        });
    } else if (button == 1) {
        step(src, [&] {
            switch (v.CurrentTool) {
            case ViewerTool::Pan:
                v.PanImage = GetCurrentImage();
                if (!v.PanImage)
                    return;
                // A fitted image has no scroll of its own yet: the pan starts from where the fit put it.
                FreezeFitZoom(v.PanImage);
                // Scroll plus pointer position; the move subtracts the new position. Scroll 30
                // pressed at x 100 gives origin 130, and at x 110 the scroll is 20, so the picture
                // follows the pointer.
                v.DragOriginX = RoundEven(v.PanImage->ScrollX()) + x;
                v.DragOriginY = RoundEven(v.PanImage->ScrollY()) + y;
                break;
            case ViewerTool::Magnifier:
                MagnifierTool(1, x, y);
                break;
            case ViewerTool::Crop:
            case ViewerTool::WindowLevelRect:
            case ViewerTool::BodyPartRect: {
                auto rect = std::make_shared<LibLabel>();
                rect->LabelType = LibLabel::RectangleLabel;
                rect->Left = x;
                rect->Top = y;
                rect->Width = 0;
                rect->Height = 0;
                rect->Colour = kRed;
                rect->FontName = QStringLiteral("Arial");
                rect->FontSize = 12;
                rect->LineWidth = 0;
                rect->Alignment = LibLabel::AlignCentre;
                rect->Presets = LibLabel::ShowOnScreen;
                v.DrawingLabel = rect;
                v.DrawingActive = true;
                // Draws the still empty rectangle once. Each move begins with a drawing call that
                // removes the previous shape, so the calls have to pair up from the first one.
                ViewerLabels::ShowLabelOnViewer(viewer, *rect);
                break;
            }
            // The side markers need nothing at the press; sideMarkerUp places the letter where the
            // button is released.
            default:
                break;
            }
        });
    } else if (button == 4) {
        step(src, [&] { MagnifierTool(1, x, y); });
    }
}

// ---------------------------------------------------------------- mouse move

void DoMouseMoveEvent(int button, int, int x, int y)
{
    static const char *src = "ViewerTools DoMouseMoveEvent";
    ViewerState &v = Viewer();
    DicomViewer *viewer = GetViewer();
    if (!viewerHoldsImages(viewer))
        return;
    if (button == 0) {
        step(src, [&] {
            QWidget *box = v.CommentBox;
            if (!box)
                return;
            // The comment box appears while the pointer is in the strip at the bottom that is as
            // high as the box: in a viewer 800 high with a box of 100, from y 701 on. A pinned box
            // is not hidden again.
            if (y > viewer->height() - box->height())
                box->setVisible(true);
            else if (!v.CommentBoxPinned)
                box->setVisible(false);
        });
    } else if (button == 2) {
        step(src, [&] {
            const LibImagePtr image = v.WindowLevelImage;
            if (!image)
                return;
            const int f = WindowLevelDragFactor(*image);
            // Computed from the origin and not from the last move, so skipped mouse events and
            // rounding do not add up over a long drag.
            const qint32 width = v.DragOriginX + x * f;
            const qint32 centre = v.DragOriginY - y * f;
            image->setWindowWidth(width);
            image->setWindowCenter(centre);
            SetWindowLevelLabel(*image, width, centre);
            image->Redraw();
        });
    } else if (button == 4) {
        step(src, [&] { MagnifierTool(2, x, y); });
    } else if (button == 1) {
        step(src, [&] {
            const qint16 tool = v.CurrentTool;
            if (tool == ViewerTool::Pan) {
                const LibImagePtr image = v.PanImage;
                if (!image)
                    return;
                const qint32 sx = v.DragOriginX - x;
                const qint32 sy = v.DragOriginY - y;
                // The store's current entry takes the same scroll as the image, so that the two
                // agree when the entries are applied to the images again.
                if (v.ImageStateStore)
                    if (ImageStateItem *item = v.ImageStateStore->CurrentItem()) {
                        item->ScrollX = sx;
                        item->ScrollY = sy;
                    }
                image->setScrollX(sx);
                image->setScrollY(sy);
                image->Redraw();
            } else if (tool == ViewerTool::Magnifier) {
                MagnifierTool(2, x, y);
            } else if (isRectangleTool(tool) && v.DrawingActive && v.DrawingLabel) {
                LibLabel &rect = *v.DrawingLabel;
                // Has to come before the size changes: the erasing call must draw exactly the
                // shape that is on the screen, or traces of the old rectangle remain.
                ViewerLabels::ShowLabelOnViewer(viewer, rect);   // the second drawing removes it
                rect.Width = x - rect.Left;
                rect.Height = y - rect.Top;
                if (tool == ViewerTool::Crop)
                    rect.EndPoint = QPointF(x, y);
                ViewerLabels::ShowLabelOnViewer(viewer, rect);
            }
        });
    }
}

// ---------------------------------------------------------------- mouse up

namespace {

void windowLevelRectangleUp(DicomViewer *viewer, qint16 tool)
{
    ViewerState &v = Viewer();
    v.DrawingActive = false;
    const LibLabelPtr rect = v.DrawingLabel;
    if (!rect)
        return;
    // A side under 2 pixels counts as a click, not a region: 40 by 1 is dropped. The absolute
    // value is needed because a drag to the left or upwards still has negative sizes here.
    if (std::fabs(rect->Width) < 2 || std::fabs(rect->Height) < 2) {
        ViewerLabels::ShowLabelOnViewer(viewer, *rect);   // dropped: off the screen
        return;
    }
    normaliseRectangle(*rect);
    // ReCalculateWL works on this same label object, so its clipping and binding also change the
    // rect whose values are saved further down.
    ReCalculateWL(GetCurrentImage(), rect, true);
    if (tool != ViewerTool::BodyPartRect)
        return;
    // The window has already been applied at this point; answering No merely skips saving the
    // region for a body part.
    if (MsgBox(nullptr, Messages()[60], MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo,
               AppState().AppTitle) != MessageBoxes::Answer::Yes)
        return;
    const QString bodyPart = v.PresetsBodyPart ? v.PresetsBodyPart() : QString();
    if (bodyPart.isEmpty()) {
        LogError(0, QStringLiteral("No body part chosen for the region"), QStringLiteral("ViewerTools DoMouseUpEvent"));
        return;
    }
    const QString file = ProgramFolder::file(QStringLiteral("LUT/") + bodyPart + QStringLiteral("/bodyroi.ini"));
    const QString section = QStringLiteral("ROIRECT");
    // The keys X1 and Y1 hold the width and height, not the opposite corner. The chain stops at
    // the first failed write, which gives one log entry but can leave the earlier keys already
    // written.
    const bool ok = IniFile::WritePrivateProfileString(section, "X", QString::number(RoundEven(rect->Left)), file)
                    && IniFile::WritePrivateProfileString(section, "Y", QString::number(RoundEven(rect->Top)), file)
                    && IniFile::WritePrivateProfileString(section, "X1", QString::number(RoundEven(rect->Width)), file)
                    && IniFile::WritePrivateProfileString(section, "Y1", QString::number(RoundEven(rect->Height)), file);
    if (!ok)
        LogError(75, QStringLiteral("Cannot write ") + QDir::toNativeSeparators(file),
                 QStringLiteral("ViewerTools DoMouseUpEvent"));
}

void sideMarkerUp(qint16 tool, int x, int y)
{
    static const char *src = "ViewerTools DoMouseUpEvent";
    ViewerState &v = Viewer();
    const LibImagePtr image = GetCurrentImage();
    if (!image)
        return;
    auto marker = std::make_shared<LibLabel>();
    marker->LabelType = LibLabel::TextLabel;
    marker->Left = x;
    marker->Top = y;
    marker->FontName = QStringLiteral("Tahoma");
    marker->FontSize = 144;
    marker->Colour = kRed;
    marker->Anchored = true;
    marker->MarkerFlag = true;
    marker->Text = tool == ViewerTool::MarkerL ? QStringLiteral("L") : QStringLiteral("R");
    marker->BindToImage(*image);
    // The marker goes onto the image before the question, so the user sees it in place while
    // deciding.
    image->Labels()->Add(marker);
    v.DrawingLabel = marker;
    image->Redraw();
    if (MsgBox(nullptr, Messages()[61], MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo,
               AppState().AppTitle) == MessageBoxes::Answer::Yes) {
        step(src, [&] {
            // The hook gets a handle of its own, so whatever it does with that variable, the copy
            // below is still made from the image that was clicked.
            LibImagePtr shown = image;
            if (v.UpdateDicomImages)
                v.UpdateDicomImages(shown);
        });
        // A separate step: the copy is written even when the update before it failed and was
        // logged.
        step(src, [&] { writeMarkerCopy(image, *marker); });
        v.CurrentTool = ViewerTool::Pan;
    } else {
        const LibLabelListPtr labels = image->Labels();
        // Labels count from 1, so Item(Count) is the last one. It is removed after checking that
        // it is still this marker, in case another label was added while the question was open.
        if (labels->Count() > 0 && labels->Item(labels->Count()) == marker)
            labels->Remove(labels->Count());
        image->Redraw();
    }
}

} // namespace

void DoMouseUpEvent(int button, int, int x, int y)
{
    static const char *src = "ViewerTools DoMouseUpEvent";
    ViewerState &v = Viewer();
    DicomViewer *viewer = GetViewer();
    // ClickHitImage ties the release to a press on an image; a button pressed elsewhere and
    // released over the viewer changes nothing.
    if (!viewerHoldsImages(viewer) || !v.ClickHitImage)
        return;
    if (button == 2) {
        step(src, [&] {
            if (v.WindowLevelImage) {
                // Back from the drag setting 1 to 2, followed by a redraw so that the picture on
                // the screen is drawn with it.
                v.WindowLevelImage->setDrawQuality1(2);
                v.WindowLevelImage->setDrawQuality2(2);
                v.WindowLevelImage->Redraw();
            }
        });
    } else if (button == 1) {
        // Read once up front, because sideMarkerUp can set CurrentTool back to Pan while this
        // release is still being handled.
        const qint16 tool = v.CurrentTool;
        step(src, [&] {
            if (tool == ViewerTool::Magnifier) {
                MagnifierTool(3, x, y);
            } else if (tool == ViewerTool::Crop) {
                v.DrawingActive = false;
                LibLabelPtr rect = v.DrawingLabel;
                // The shared label is released before the crop runs; the local rect keeps it
                // alive, and a later move finds no rectangle to draw.
                v.DrawingLabel.reset();
                if (!rect)
                    return;
                normaliseRectangle(*rect);
                // The crop binds the rectangle to its source and adds it to the source's labels.
                if (v.CutROI)
                    v.CutROI(rect);
                else
                    ViewerLabels::ShowLabelOnViewer(viewer, *rect);
                if (v.CompletePendingMove)
                    v.CompletePendingMove();
            } else if (tool == ViewerTool::WindowLevelRect || tool == ViewerTool::BodyPartRect) {
                windowLevelRectangleUp(viewer, tool);
            } else if (tool == ViewerTool::MarkerL || tool == ViewerTool::MarkerR) {
                sideMarkerUp(tool, x, y);
            }
        });
    } else if (button == 4) {
        step(src, [&] { MagnifierTool(3, x, y); });
    }
    // These resets stand outside the steps, so they also run after a logged failure and for
    // buttons without an action. A leftover MagnifierImage would block the next lens, since
    // MagnifierTool opens none while one is set.
    v.ClickHitImage = false;
    v.WindowLevelImage.reset();
    v.PanImage.reset();
    v.MagnifierImage.reset();
}

// ---------------------------------------------------------------- magnifier

void MagnifierTool(int mode, int x, int y)
{
    ViewerState &v = Viewer();
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    LibImageList &images = viewer->ViewerImages();
    if (mode == 1) {
        const LibImagePtr source = GetCurrentImage();
        // One lens at a time: a second button pressed while the lens is open adds no other image
        // to the viewer.
        if (!source || v.MagnifierImage)
            return;
        v.MagnifierSavedCount = qint16(images.ItemCount());
        v.MagnifierSavedIndex = qint16(viewer->CurrentIndex());
        const double shownZoom = source->ActualZoom();
        // Redrawing is held back while the lens is added and placed, so it does not show up in the
        // wrong position first.
        viewer->setAutoRedraw(false);
        const LibImagePtr lens = source->Clone();
        lens->setOwnDisplayRect(false);
        lens->setDrawQuality1(1);
        lens->setDrawQuality2(1);
        lens->setSelectionMarker(false);
        lens->setFrameWidth(0);
        lens->setFrameColour(0);
        lens->Labels()->Clear();
        lens->setFitToCell(false);
        // Twice the zoom the source is shown at, so the lens enlarges relative to the screen: a
        // source shown at 0.8 gives 1.6. Fitting is switched off above because a fitted lens would
        // not keep a zoom of its own.
        lens->setZoom(2 * shownZoom);
        lens->setOwnDisplayRect(true);
        images.Add(lens);
        v.MagnifierImage = lens;
        // Gives the viewer back the pane that was current before the lens joined its images.
        viewer->setCurrentPane(v.MagnifierSavedIndex);
        MoveMagnifier(x, y);
        viewer->setAutoRedraw(true);
    } else if (mode == 2) {
        MoveMagnifier(x, y);
    } else if (mode == 3) {
        // Only the lens goes: the last image, and only when it is the lens.
        if (v.MagnifierImage && images.ItemAt(images.ItemCount()) == v.MagnifierImage)
            images.Remove(images.ItemCount());
        viewer->Refresh();
        v.MagnifierImage.reset();
    }
}

void MoveMagnifier(int x, int y)
{
    DicomViewer *viewer = GetViewer();
    const LibImagePtr lens = Viewer().MagnifierImage;
    // Outside the images there is no point to enlarge, and the lens stays where it was.
    if (!viewer || !lens || viewer->ImageIndexAt(x, y) == 0)
        return;
    const int w = viewer->width(), h = viewer->height();
    if (w <= 0 || h <= 0)
        return;
    const QPointF onImage(viewer->ImageXAt(x, y), viewer->ImageYAt(x, y));
    // The point in the turned and flipped picture the lens shows, then in its zoomed picture.
    const QPointF shown = lens->viewTransform().imageToDisplayed(onImage);
    const double zoom = lens->ActualZoom();
    // Puts the point under the pointer in the middle of the lens: at zoom 2 the point 300 lies at
    // 600, and a scroll of 475 leaves it 125 pixels from the left edge.
    lens->setScrollX(zoom * shown.x() - kMagnifierHalf);
    lens->setScrollY(zoom * shown.y() - kMagnifierHalf);
    // The display rectangle is given in thousandths of the viewer's size. In a viewer 500 wide
    // with the pointer at x 250, left is 250 and right is 750, half the width, which is 250
    // pixels.
    const int left = RoundEven(double(x - kMagnifierHalf) * 1000 / w);
    const int top = RoundEven(double(y - kMagnifierHalf) * 1000 / h);
    const int right = RoundEven(double(x + kMagnifierHalf) * 1000 / w);
    const int bottom = RoundEven(double(y + kMagnifierHalf) * 1000 / h);
    // QRect counts its bottom right corner as part of the rectangle, hence the minus 1: from 250
    // to 749 is a width of 500.
    lens->setDisplayRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    viewer->Redraw();
}

// ---------------------------------------------------------------- window from a rectangle

void ReCalculateWL(const LibImagePtr &image, const LibLabelPtr &rect, bool bindToImage)
{
    static const char *src = "ViewerTools ReCalculateWL";
    if (!image || !rect)
        return;
    // Colour images leave here before the rectangle is clipped or added to their labels.
    if (image->AttributeText(0x0028, 0x0004).trimmed().toUpper() == QLatin1String("RGB"))
        return;
    // Clip the rectangle to the picture as it lies on the screen (turned sizes for quarter turns):
    // pixels beside the picture would otherwise enter the window as zeros.
    bool clipped = false;
    // The flag stays false both for a rectangle wholly beside the picture and for a failed step,
    // and either way the image is left untouched.
    step(src, [&] {
        const QRectF picture = image->viewTransform().pictureOnScreen();
        const QRectF r = rect->rect().intersected(picture);
        if (r.isEmpty())
            return;
        rect->Left = r.left();
        rect->Top = r.top();
        rect->Width = r.width();
        rect->Height = r.height();
        clipped = true;
    });
    if (!clipped)
        return;
    const LibLabelListPtr labels = image->Labels();
    step(src, [&] {
        rect->Anchored = true;
        if (bindToImage)
            rect->BindToImage(*image);
        // Added at the end of the list; the steps below find the rectangle again as the last
        // label.
        labels->Add(rect);
    });
    // Once bound, the rectangle is a region of the stored pixel matrix.
    double centre = 0, width = 0;
    bool haveWindow = false;
    step(src, [&] {
        const LibLabelPtr region = labels->Item(labels->Count());
        // CropRegion turns the label into whole pixels of the stored matrix, given the image's
        // size.
        const QRect r = CropImage::CropRegion(*region, image->PixelWidth(), image->PixelHeight());
        if (r.isEmpty())
            throw LibError(LibError::InvalidArgument, QStringLiteral("The rectangle lies beside the image"));
        auto part = std::make_shared<LibImage>();
        part->CopyAttributesFrom(*image, false);
        // Rows and Columns are set to the region's size after the copy, which brought those of the
        // whole image, and before room for width times height pixels is reserved.
        part->AddAttribute(0x0028, 0x0010, r.height());
        part->AddAttribute(0x0028, 0x0011, r.width());
        part->ReservePixels(qint64(r.width()) * r.height());
        part->CopyRegion(*image, r.left(), r.top(), 0, 0, r.width(), r.height(), 1.0);
        // The window copied from the source is taken out, so that DefaultWindow has to work from
        // the region's pixels.
        part->RemoveAttribute(0x0028, 0x1050);
        part->RemoveAttribute(0x0028, 0x1051);
        part->DefaultWindow(centre, width);
        haveWindow = true;
    });
    // After a failure the image keeps the window it had, instead of getting the zeros that centre
    // and width start with.
    if (!haveWindow)
        return;
    const qint32 w = RoundEven(width), c = RoundEven(centre);
    step(src, [&] {
        image->setWindowWidth(w);
        image->setWindowCenter(c);
        // The window is written to the attributes as well as to the display, so both carry the
        // same rounded values.
        image->AddAttribute(0x0028, 0x1050, c);
        image->AddAttribute(0x0028, 0x1051, w);
    });
    step(src, [&] {
        const qint16 wl = Viewer().WLLabelIndex;
        // A count above wl means that the last label is not the window/level label itself: with
        // that label at 3 and the rectangle at 4, the text of 3 is renewed and 4 is removed.
        if (labels->Count() > wl && wl != -1) {
            labels->Item(wl)->Text = WindowLevelText(w, c);
            labels->Remove(labels->Count());
        }
        image->Redraw();
    });
}

} // namespace ViewerTools
