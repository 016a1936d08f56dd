#include "viewer/cropimage.h"
#include "acquisition/dximageattributes.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include "platform/programfolder.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QString kSource = QStringLiteral("CutROI");

// Runs one step; a failure is logged and reported as false.
template <typename F> bool step(F &&f)
{
    try {
        f();
        return true;
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), kSource);
    } catch (const std::exception &e) {
        LogError(0, QString::fromLocal8Bit(e.what()), kSource);
    }
    return false;
}

qint32 wholeNumber(double v) { return std::isfinite(v) ? qint32(std::nearbyint(v)) : 0; }

} // namespace

CropImage::CropImage(MainWindow *form, QObject *parent) : QObject(parent), m_form(form)
{
    AddImages2Database = [](const QString &uid) { return ::AddImages2Database(uid); };
    if (!form)
        return;
    SaveCurrentImage = [form](const QString &folder) {
        return form->ImageInfo ? form->ImageInfo->SaveCurrentImage(folder) : QString();
    };
    CreateThumbnailImage = [form](const QString &path) {
        if (form->Strip)
            form->Strip->CreateThumbnailImage(path);
    };
    ShowPanButtonPressed = [form] {
        if (QAction *pan = form->ToolbarButton(form->tbImage, QStringLiteral("pan")); pan && pan->isCheckable())
            pan->setChecked(true);
    };
    SetBusyCursor = [form](bool busy) {
        if (busy)
            form->setCursor(Qt::WaitCursor);
        else
            form->unsetCursor();
    };
}

QRect CropImage::CropRegion(const LibLabel &r, int columns, int rows)
{
    const QRectF rect = r.rect();
    const int left = std::max(0, wholeNumber(rect.left()));
    const int top = std::max(0, wholeNumber(rect.top()));
    const int right = std::min(columns, wholeNumber(rect.right()));
    const int bottom = std::min(rows, wholeNumber(rect.bottom()));
    if (right - left < 1 || bottom - top < 1)
        return QRect();
    return QRect(left, top, right - left, bottom - top);
}

void CropImage::CutROI(LibLabelPtr &rectangle)
{
    LibLabelPtr label = std::move(rectangle);
    rectangle.reset();
    DicomViewer *viewer = ViewerTools::GetViewer();
    if (!label || !viewer)
        return;

    // A drag up or to the left spans the same rectangle.
    if (label->Width < 0) {
        label->Left += label->Width;
        label->Width = -label->Width;
    }
    if (label->Height < 0) {
        label->Top += label->Height;
        label->Height = -label->Height;
    }
    const int position = viewer->ImageIndexAt(int(label->Left), int(label->Top));
    LibImagePtr source = position > 0 ? viewer->ViewerImages().ItemAt(position) : nullptr;
    if (!source)
        return;

    // The picture's origin and displayed size in viewer pixels.
    const ViewTransform view = source->viewTransform();
    const double x0 = view.cell().left() - view.scroll().x();
    const double y0 = view.cell().top() - view.scroll().y();
    const qint32 shownHeight = wholeNumber(view.zoom() * source->PixelHeight());
    const qint32 shownWidth = wholeNumber(view.zoom() * source->PixelWidth());

    // Cut at the picture's left and upper edge, and no larger than the picture as shown.
    if (label->Left < x0) {
        label->Width -= x0 - label->Left;
        label->Left = x0;
    }
    if (label->Top < y0) {
        label->Height -= y0 - label->Top;
        label->Top = y0;
    }
    const bool quarterTurn = source->DisplayRotation() == 1 || source->DisplayRotation() == 3;
    label->Height = std::min<double>(label->Height, quarterTurn ? shownWidth : shownHeight);
    label->Width = std::min<double>(label->Width, quarterTurn ? shownHeight : shownWidth);

    // Bound to the image, the rectangle lies in the stored pixel matrix; it stays on the image as
    // its last label.
    label->Anchored = true;
    label->BindToImage(*source);
    LibLabelList &labels = *source->Labels();
    for (int k = labels.Count(); k >= 1; --k)
        if (labels.Item(k) == label)
            labels.Remove(k);
    labels.Add(label);

    const QRect region = CropRegion(*label, source->PixelWidth(), source->PixelHeight());
    if (region.isEmpty()) {
        // A click without a drag, or a rectangle beside the picture: nothing to cut.
        labels.Remove(labels.Count());
        source->Redraw();
        return;
    }
    label->Left = region.left();
    label->Top = region.top();
    label->Width = region.width();
    label->Height = region.height();
    label->Visible = true;
    source->Redraw();

    if (SetBusyCursor)
        SetBusyCursor(true);

    const int rotation = source->DisplayRotation();
    const int flip = source->DisplayFlip();
    LibImagePtr crop = std::make_shared<LibImage>();
    QString cropPath;
    const bool made = step([&] {
        crop->CopyAttributesFrom(*source, false);
        ImageInfoControls::RemoveShutterAttributes(*crop);
        crop->AddAttribute(0x0028, 0x0010, region.height());
        crop->AddAttribute(0x0028, 0x0011, region.width());
        crop->ReservePixels(qint64(std::nearbyint((region.width() / 0.3) * (region.height() / 0.3))) + 1);
        crop->CopyRegion(*source, region.left(), region.top(), 0, 0, region.width(), region.height(), 1.0);

        // Stored unturned; shown turned and flipped as the user saw its source.
        crop->AddAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState, rotation);
        crop->AddAttribute(DisplayStateTag::Group, DisplayStateTag::FlipState, flip);
        crop->setDisplayRotation(rotation);
        crop->setDisplayFlip(flip);
        if (crop->StudyInstanceUid().trimmed().isEmpty())
            crop->setStudyInstanceUid(LibUidGenerator().NewUID());
        if (crop->SeriesInstanceUid().trimmed().isEmpty())
            crop->setSeriesInstanceUid(LibUidGenerator().NewUID());
        crop->AddAttribute(0x0028, 0x1050, wholeNumber(source->WindowCenter()));
        // A source shown inverted has a negative width, which no DICOM window may have: the crop
        // gets the width itself and the opposite photometric interpretation, so that it shows
        // the same (inverted) picture here and elsewhere.
        const qint32 width = wholeNumber(source->WindowWidth());
        if (width < 0 && !DxImage::IsColour(*crop)) {
            const bool mono1 = crop->AttributeText(0x0028, 0x0004).trimmed().toUpper() == QLatin1String("MONOCHROME1");
            crop->AddAttribute(0x0028, 0x0004, mono1 ? QStringLiteral("MONOCHROME2") : QStringLiteral("MONOCHROME1"));
        }
        crop->AddAttribute(0x0028, 0x1051, std::max<qint32>(1, std::abs(width)));
        crop->AddAttribute(0x0008, 0x0060, Settings().Modality_Handle);
        crop->AddAttribute(0x0008, 0x0016, Settings().SOPClassUID);
        crop->RemoveAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker);
        DxImage::MarkDerived(*crop, *source, QStringLiteral("Cropped region"), false,
                             DxImage::DerivedPixels::SourceValues);
        crop->setSopInstanceUid(LibUidGenerator().NewUID());
    });
    source.reset();
    const QString uid = crop->SopInstanceUid();
    const bool written = made && step([&] {
        const QString folder = Settings().ImageStorageDir;
        QDir().mkpath(folder);
        cropPath = folder + uid + QStringLiteral(".dcm");
        crop->WriteFile(cropPath, true); // temporary name, then one rename
    });
    crop.reset();

    // Stored only with its row (the patient rows are those of the image cut from, on show); a crop
    // whose row cannot be written is not kept.
    const bool registered = written && (!AddImages2Database || !AddImages2Database(uid).isEmpty());
    if (written && !registered) {
        QFile::remove(cropPath);
        QFile::remove(QFileInfo(cropPath).absolutePath() + QLatin1Char('/') + uid + QStringLiteral(".jpg"));
    }
    if (registered) {
        // The image cut from goes back to its file with its display state; the crop takes its
        // place on display.
        step([&] {
            if (SaveCurrentImage)
                AppState().PendingMoveSource = SaveCurrentImage(ProgramFolder::file(QStringLiteral("Export")));
        });
        step([] { ViewerTools::ClearViewer(); });
        step([&] {
            if (CreateThumbnailImage)
                CreateThumbnailImage(cropPath);
        });
    }

    if (SetBusyCursor)
        SetBusyCursor(false);
    if (registered) {
        if (ShowPanButtonPressed)
            ShowPanButtonPressed();
        ViewerTools::SetCurrentTool(ViewerTool::Pan);
    }
}

void CutROI(LibLabelPtr &rectangle)
{
    MainWindow *form = MainWindow::instance();
    if (form && form->Crop)
        form->Crop->CutROI(rectangle);
    else
        rectangle.reset();
}
