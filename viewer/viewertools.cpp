/*
 * Loads images into the main viewer, fits them to their cells and keeps the overlay texts and the
 * ruler in step with them. The functions share one ViewerState, reached through Viewer(). A load
 * runs through ConnectStrip's LoadIntoViewer: it sets the viewer and a fresh store, LoadImages2
 * adds images, labels and store entries, then RestoreImageDisplayState applies the saved
 * attributes and fits the images. Labels are found by their position in the image's list, counted
 * from 1, so the order in CreateOverlayLabels must match InitLabelDefaults and
 * RepositionOverlayLabels.
 */
#include "viewertools.h"
#include "acquisition/dicomimagecreator.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "database/studystrip.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include <QDate>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

// ---------------------------------------------------------------- store

ImageStateItem *ImageStateStore::Add(qint16 index, qint32 width, qint32 level, qint32 scrollX, qint32 scrollY,
                                     double zoom, LibLabelListPtr labels)
{
    // Each item has its own heap block owned by m_items, so the returned pointer stays good when
    // the vector grows. The caller must not delete it.
    auto item = std::make_unique<ImageStateItem>();
    item->index = index;
    item->Width = width;
    item->Level = level;
    item->ScrollX = scrollX;
    item->ScrollY = scrollY;
    item->Zoom = zoom;
    item->Labels = std::move(labels);
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

ImageStateItem *ImageStateStore::Item(int k) const
{
    // k counts from 1: Item(1) is m_items[0]. Here k is the position in the store, not the index
    // field given to Add; 0 or a k past the end gives null.
    return k >= 1 && k <= Count() ? m_items[size_t(k - 1)].get() : nullptr;
}

ViewerState &Viewer()
{
    // Built on the first call and kept until the program ends, so the callers share the same
    // state.
    static ViewerState state;
    return state;
}

namespace {

// 0 means that no maximum was set; ApplyPixelRange then limits the value only from below.
int g_sliderMaximum = 0;
qint16 g_labelLineWidth = 1;
bool g_labelOption = false;

qint32 roundEven(double v) { return ViewerTools::RoundEven(v); }

// Rounds, then clamps before narrowing: 40000 becomes 32767 instead of wrapping to a negative
// number.
qint16 roundEven16(double v)
{
    return qint16(std::clamp<qint32>(roundEven(v), std::numeric_limits<qint16>::min(),
                                     std::numeric_limits<qint16>::max()));
}

void doEvents()
{
    if (Viewer().DoEvents)
        Viewer().DoEvents();
}

LibLabelPtr labelAt(const LibImage &image, int k) { return ViewerTools::LabelAt(image, k); }

QString zoomText(double zoom) { return ViewerTools::ZoomText(zoom); }

// A person name for a label: every "^" a blank, trimmed.
QString nameText(const QString &name)
{
    // "A^B^" becomes "A B " and, trimmed, "A B"; blanks inside the name stay.
    QString t = name;
    t.replace('^', ' ');
    return t.trimmed();
}

// A DICOM date (yyyymmdd) in the locale's short form; another text stays as it is.
QString shortDateText(const QString &dicomDate)
{
    // Eight digits that are no real day, such as 20230230, fail the check as well and come back as
    // text.
    const QDate d = QDate::fromString(dicomDate.trimmed(), QStringLiteral("yyyyMMdd"));
    if (!d.isValid())
        return dicomDate.trimmed();
    return QLocale().toString(d, QLocale::ShortFormat);
}

// Positions of the ruler for cell height H: (height 2h, top H/2 - h).
void rulerGeometry(int cellHeight, double &height, double &top)
{
    // For a cell 600 high h is 120, so the ruler is 240 high and starts at 300 - 120 = 180,
    // centred in the cell.
    const qint32 h = roundEven(cellHeight * 20.0 / 100.0);
    height = 2.0 * h;
    top = cellHeight / 2.0 - h;
}

void addToStore(qint16 index, const LibImagePtr &image)
{
    // The store is made on demand, so a load also works when nobody set one. An existing store is
    // appended to, not emptied.
    ViewerState &v = Viewer();
    if (!v.ImageStateStore)
        v.ImageStateStore = std::make_shared<ImageStateStore>();
    // The entry keeps the image's own label list, so UpdateWindowLevelLabels changes the displayed
    // labels through the entry. Call this after FreezeFitZoom and CreateOverlayLabels, so that the
    // fixed scroll and the labels are there.
    v.ImageStateStore->Add(index, roundEven(image->WindowWidth()), roundEven(image->WindowCenter()),
                           roundEven(image->ScrollX()), roundEven(image->ScrollY()), image->ActualZoom(),
                           image->Labels());
}

// The value of a private display attribute as a number; false when missing, null or not a number.
bool privateNumber(const LibImage &image, quint16 element, double &value)
{
    // A missing or null attribute is normal and passes silently; only a present value that cannot
    // be read as a finite number is logged.
    const LibAttribute a = image.FindAttribute(DisplayStateTag::Group, element);
    if (!a.IsPresent() || a.AttributeValue().isNull())
        return false;
    bool ok = false;
    value = a.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        LogError(0, QStringLiteral("Display value (0019,%1) \"%2\" is not a number; skipped")
                        .arg(element, 4, 16, QChar('0')).arg(a.toText()),
                 QStringLiteral("ViewerTools ApplyPrivateDisplayState"));
        return false;
    }
    return true;
}

} // namespace

namespace ViewerTools {

void SetViewer(DicomViewer *viewer) { Viewer().ActiveViewer = viewer; }
DicomViewer *GetViewer() { return Viewer().ActiveViewer; }
void SetImageStateStore(ImageStateStorePtr store) { Viewer().ImageStateStore = std::move(store); }
ImageStateStorePtr GetImageStateStore() { return Viewer().ImageStateStore; }
void SetCurrentTool(qint16 tool) { Viewer().CurrentTool = tool; }
qint16 GetCurrentTool() { return Viewer().CurrentTool; }

LibImagePtr ViewerCurrentImage()
{
    DicomViewer *viewer = GetViewer();
    if (!viewer || viewer->ViewerImages().ItemCount() == 0)
        return nullptr;
    return viewer->ViewerCurrentImage();
}

LibImagePtr GetCurrentImage()
{
    ViewerState &v = Viewer();
    // A pinned image goes before the viewer's selection. The strip's TakeCurrentImage hook pins
    // one, and passing null there releases it.
    if (v.CurrentImagePinned)
        return v.CurrentImage;
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return nullptr;
    // For an empty viewer the caller gets an empty image here, where ViewerCurrentImage returns
    // null.
    if (viewer->ViewerImages().ItemCount() == 0) {
        v.CurrentImage = std::make_shared<LibImage>();
        v.CurrentImagePinned = true;
        return v.CurrentImage;
    }
    return viewer->ViewerCurrentImage();
}

qint16 GetCellCount()
{
    DicomViewer *viewer = GetViewer();
    return viewer ? qint16(viewer->Rows() * viewer->Columns()) : qint16(0);
}

qint32 CellHeightPixels(int viewerHeight, int rows)
{
    if (rows < 1)
        return 0;
    // Halves round to the even number: a viewer 1001 high with 2 rows gives 500.5 and so 500.
    return roundEven(double(viewerHeight) / rows);
}

qint32 GetCellHeightPixels()
{
    DicomViewer *viewer = GetViewer();
    return viewer ? CellHeightPixels(viewer->height(), viewer->Rows()) : 0;
}

GridCell GetGridCell(qint32 columns, qint32 first, qint32 last)
{
    GridCell c;
    if (last < first)
        return c;
    const qint32 moves = last - first; // moves after the first
    if (columns < 1) {
        // Every move passes the (missing) last column: column 1 of the next row.
        c.column = 1;
        c.row = moves + 2;
        return c;
    }
    // Cells fill row by row, and both results count from 1. With 3 columns, first 1 and last 5
    // there are 4 moves: column 4 % 3 + 1 = 2, row 4 / 3 + 1 = 2.
    c.column = moves % columns + 1;
    c.row = moves / columns + 1;
    return c;
}

void SetViewerLayout(qint16 rows, qint16 columns)
{
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    viewer->setGrid(rows, columns);
    // A new grid changes the cell height, on which the lower labels and the ruler depend. An empty
    // viewer has no labels to move.
    if (viewer->ViewerImages().ItemCount() >= 1)
        RepositionOverlayLabels();
}

void SelectImage(qint16 n)
{
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    // Images count from 1; a number outside the range leaves the selection as it is.
    if (n >= 1 && n <= viewer->ViewerImages().ItemCount())
        viewer->setCurrentIndex(n);
}

void ClearViewer()
{
    ViewerState &v = Viewer();
    if (DicomViewer *viewer = GetViewer())
        viewer->ViewerImages().RemoveAll();
    // Dropping these references as well lets go of the images, which the tools' pointers could
    // otherwise keep in memory after the viewer's list is emptied.
    v.CurrentImage.reset();
    v.WindowLevelImage.reset();
    v.PanImage.reset();
    v.MagnifierImage.reset();
    v.ImageStateStore.reset();
}

QString GetAttributeText(const LibImage &image, const QString &group, const QString &element)
{
    // Reads a hexadecimal number with or without the "&H" prefix: "&H20" and "20" both give 0x20.
    // If either part cannot be read, the function returns an empty text.
    auto number = [](const QString &text, bool &ok) {
        QString t = text.trimmed();
        if (t.startsWith(QStringLiteral("&H"), Qt::CaseInsensitive))
            t = t.mid(2);
        return quint16(t.toUInt(&ok, 16));
    };
    bool okGroup = false, okElement = false;
    const quint16 g = number(group, okGroup);
    const quint16 e = number(element, okElement);
    if (!okGroup || !okElement)
        return QString();
    return image.AttributeText(g, e);
}

void FreezeFitZoom(const LibImagePtr &given)
{
    const LibImagePtr image = given ? given : GetCurrentImage();
    // An image that is no longer in fit mode already has its own zoom and scroll, and they are
    // kept.
    if (!image || !image->FitToCell())
        return;
    // The actual values must be read while fit mode is still on, because they are the result of
    // the fit. Only then is the mode switched off and the same values set as fixed ones. The
    // scroll is rounded to whole numbers, the zoom is kept exactly; FollowViewerSize relies on
    // this.
    const qint16 sx = roundEven16(image->ActualScrollX());
    const qint16 sy = roundEven16(image->ActualScrollY());
    const double zoom = image->ActualZoom();
    image->setFitToCell(false);
    image->setScrollX(sx);
    image->setScrollY(sy);
    image->setZoom(zoom);
}

void FitImageToCell(int index, const LibImagePtr &image)
{
    if (!image)
        return;
    // Turning fit mode on discards the earlier zoom and scroll; FreezeFitZoom then turns the new
    // fit into fixed values, so the image does not stay in fit mode.
    image->setFitToCell(true);
    FreezeFitZoom(image);
    if (const ImageStateStorePtr store = Viewer().ImageStateStore) {
        // index is a position in the store from 1. Without a matching entry the image is still
        // fitted and only the store stays unchanged.
        if (ImageStateItem *item = store->Item(index)) {
            item->FitPending = false;
            item->Zoom = image->Zoom();
            item->ScrollX = roundEven(image->ScrollX());
            item->ScrollY = roundEven(image->ScrollY());
        }
    }
    const qint16 zi = Viewer().ZoomLabelIndex;
    const LibLabelListPtr labels = image->Labels();
    if (labels && zi != -1 && labels->Count() > zi) {
        if (const LibLabelPtr label = labels->Item(zi))
            label->Text = zoomText(image->ActualZoom());
    }
    // The ruler's length in mm depends on the zoom, so its text has to follow the fit.
    UpdateRulerLabel(image);
}

void ApplyPrivateDisplayState(LibImage &image)
{
    // Each setter is called only when its own value could be read, so one bad or missing attribute
    // leaves that setting alone and does not stop the others.
    double v = 0;
    if (privateNumber(image, DisplayStateTag::EdgeEnhance, v))
        image.setDisplayEdgeStrength(v);
    if (privateNumber(image, DisplayStateTag::EdgeLength, v))
        image.setDisplayEdgeLength(roundEven(v));
    if (privateNumber(image, DisplayStateTag::RotateState, v))
        image.setDisplayRotation(roundEven(v));
    if (privateNumber(image, DisplayStateTag::FlipState, v))
        image.setDisplayFlip(roundEven(v));
}

void ApplyPixelRange(const LibImage &image)
{
    // Without the pixel range attribute the exposure text is left alone too, not just the slider.
    if (!image.FindAttribute(DisplayStateTag::Group, DisplayStateTag::PixelRange).IsPresent())
        return;
    double range = 0;
    if (privateNumber(image, DisplayStateTag::PixelRange, range)) {
        qint32 value = roundEven(range);
        // The slider holds 0 .. its maximum; a range beyond it shows at the end.
        value = std::max(value, 0);
        // With a maximum of 1000 a range of 1500 gives 1000 and -5 gives 0.
        if (g_sliderMaximum > 0)
            value = std::min(value, g_sliderMaximum);
        if (Viewer().SetSliderValue)
            Viewer().SetSliderValue(value);
    }
    // (0018,1405) is the DICOM Relative X-Ray Exposure. It is shown even if the pixel range above
    // was not a number.
    const QString exi = image.AttributeText(0x0018, 0x1405).trimmed();
    if (!exi.isEmpty() && Viewer().SetExposureText)
        Viewer().SetExposureText(QStringLiteral("EXI: ") + exi);
}

void SetSliderMaximum(int maximum) { g_sliderMaximum = maximum; }

qint32 RoundEven(double v)
{
    // NaN and infinity give 0, and values beyond the 32-bit range are clamped below, since
    // converting them to an integer would be undefined.
    if (!std::isfinite(v))
        return 0;
    // In the default rounding mode nearbyint takes halves to the even neighbour: 2.5 gives 2 and
    // 3.5 gives 4.
    const double r = std::nearbyint(v);
    if (r > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (r < std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return qint32(r);
}

QString ZoomText(double zoom)
{
    // 0.5 gives "50 %"; 0.125 is 12.5 and gives "12 %", as halves go to the even number.
    return QString::number(RoundEven(zoom * 100)) + QStringLiteral(" %");
}

QString WindowLevelText(double width, double centre)
{
    return QStringLiteral("W: %1 L: %2").arg(RoundEven(width)).arg(RoundEven(centre));
}

LibLabelPtr LabelAt(const LibImage &image, int k)
{
    const LibLabelListPtr labels = image.Labels();
    return labels ? labels->Item(k) : nullptr;
}

void SetWindowLevelLabel(const LibImage &image, double width, double centre)
{
    // An index of -1 means that there is no such label. Only the text changes here; the caller has
    // to redraw the viewer.
    const qint16 wl = Viewer().WLLabelIndex;
    const LibLabelListPtr labels = image.Labels();
    if (wl != -1 && labels && labels->Count() > wl)
        if (const LibLabelPtr l = labels->Item(wl))
            l->Text = WindowLevelText(width, centre);
}

void SetZoomLabel(const LibImage &image, double zoom)
{
    const qint16 zi = Viewer().ZoomLabelIndex;
    const LibLabelListPtr labels = image.Labels();
    if (zi != -1 && labels && labels->Count() > zi)
        if (const LibLabelPtr l = labels->Item(zi))
            l->Text = ZoomText(zoom);
}

// Fills the viewer with one image (path) or, with several panes, with strip entries from
// CurrentPreviewIndex on. In the second case path and read are not used. LibError and standard
// exceptions are logged and not passed on, so the caller sees no failure, and images added before
// one stay in the viewer.
void LoadImages2(const QString &path, const LibImagePtr &read)
{
    ViewerState &v = Viewer();
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    v.OverlayLabelsVisible = true;
    viewer->setAutoRedraw(false);
    StudyStrip *strip = StudyStrip::current();
    // Entries count from 0, so the last index is the count less one. Without a strip the loop over
    // the panes does not run.
    const int lastIndex = strip ? strip->entryCount() - 1 : 0;
    try {
        if (viewer->ViewerImages().ItemCount() > 0)
            viewer->ViewerImages().RemoveAll();
        if (AppState().ViewerPaneCount <= 1) {
            doEvents();
            if (Settings().Debug == 1)
                LogDebug(QStringLiteral("Loading image on screen."));
            // An image already read from the same file is used again, which saves reading the file
            // a second time.
            LibImagePtr image = read && read->FileName() == path ? read : nullptr;
            if (image)
                viewer->ViewerImages().Add(image);
            else
                image = viewer->ViewerImages().LoadFile(path);
            image->setDrawQuality1(2);
            image->setDrawQuality2(2);
            // The fit is frozen first, because the zoom label and the store entry below take the
            // image's zoom and scroll.
            FreezeFitZoom(image);
            CreateOverlayLabels(image);
            addToStore(1, image);
            if (Settings().Debug == 1)
                LogDebug(QStringLiteral("OK"));
        } else {
            // Only the entries the cells show are read: an image held beyond them would keep its
            // file bytes and pixels for nothing (the panes start again at a clicked entry).
            const int cells = std::max(1, viewer->CellCount());
            LibImageList temporary;
            // Hidden entries do not use up a cell, since the count of loaded images ends the loop.
            // With 4 cells and a start at entry 3 of which entry 4 is hidden, entries 3, 5, 6 and
            // 7 are loaded if the strip has them.
            for (int i = v.CurrentPreviewIndex; strip && i <= lastIndex && viewer->ViewerImages().ItemCount() < cells; ++i) {
                if (i < 1)
                    continue; // entry 0 is the strip's hidden template
                doEvents();
                temporary.RemoveAll();
                if (!strip->entryVisible(i))
                    continue;
                const QString file = strip->entryPath(i);
                // Caught below, so an entry without a file ends the loading but keeps the images
                // already shown.
                if (file.isEmpty())
                    throw LibError(53, QStringLiteral("Strip entry %1 has no file").arg(i));
                temporary.LoadFile(file);
                const LibImagePtr image = temporary.ItemAt(1);
                CreateOverlayLabels(image);
                ApplyPrivateDisplayState(*image);
                ApplyPixelRange(*image);
                // The viewer's list now holds the image too, so it survives when temporary is
                // emptied for the next entry.
                viewer->ViewerImages().Add(image);
                FreezeFitZoom(image);
                addToStore(qint16(i), image);
            }
        }
        SelectImage(1);
        if (v.ImageStateStore) {
            v.ImageStateStore->SetCurrentIndex(1);
            if (ImageStateItem *item = v.ImageStateStore->CurrentItem())
                item->FitPending = true;
        }
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), QStringLiteral("ViewerTools LoadImages2"));
    } catch (const std::exception &e) {
        LogError(0, QString::fromLocal8Bit(e.what()), QStringLiteral("ViewerTools LoadImages2"));
    }
    // Placed after the handlers so that drawing comes back on after a logged failure too;
    // otherwise the viewer would stay without automatic redraw.
    viewer->setAutoRedraw(true);
    InitLabelDefaults();
}

void RestoreImageDisplayState()
{
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    LibImageList &images = viewer->ViewerImages();
    // Rotation and flip have to be set before the fit in the second loop, because a quarter turn
    // swaps the sides that must fit the cell. The slider and the exposure text are shared, so the
    // last image with a usable value decides what they show.
    for (int i = 1; i <= images.ItemCount(); ++i) {
        const LibImagePtr image = images.ItemAt(i);
        ApplyPrivateDisplayState(*image);
        ApplyPixelRange(*image);
        UpdateRulerLabel(image);
    }
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    const int first = store ? store->FirstIndex() : 0;
    for (int i = 1; i <= images.ItemCount(); ++i)
        FitImageToCell(first + i - 1, images.ItemAt(i));
    viewer->Redraw();
}

void FollowViewerSize()
{
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    const LibImageList &images = viewer->ViewerImages();
    if (images.ItemCount() == 0)
        return;
    // Which images the fit placed (as FreezeFitZoom left them), judged in the cells they had.
    std::vector<bool> fitted(size_t(images.ItemCount()) + 1, false);
    for (int i = 1; i <= images.ItemCount(); ++i) {
        const LibImagePtr image = images.ItemAt(i);
        if (!image || image->OwnDisplayRect())
            continue;
        // The old cell is needed to tell a fitted image from one the user zoomed or moved, so this
        // loop must run before the Redraw that assigns new cells.
        const QRect old = image->CellRect();
        if (image->FitToCell() || old.isEmpty()) {
            fitted[size_t(i)] = true;
            continue;
        }
        const ViewTransform fit = ViewTransform::fitted(QSize(image->PixelWidth(), image->PixelHeight()),
                                                        image->DisplayRotation(), image->DisplayFlip(), old);
        // The zoom was stored exactly and needs only a tiny relative tolerance. The scroll was
        // rounded by FreezeFitZoom, so it may differ by up to one. An image outside these limits
        // keeps its zoom and scroll at the new size.
        fitted[size_t(i)] = std::fabs(image->Zoom() - fit.zoom()) <= 1e-9 * std::max(1.0, fit.zoom())
                            && std::fabs(image->ScrollX() - fit.scroll().x()) <= 1.0
                            && std::fabs(image->ScrollY() - fit.scroll().y()) <= 1.0;
    }
    viewer->Redraw();   // the new cells
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    const int first = store ? store->FirstIndex() : 0;
    for (int i = 1; i <= images.ItemCount(); ++i)
        if (fitted[size_t(i)])
            FitImageToCell(first + i - 1, images.ItemAt(i));
    // Runs after the fits so that the zoom texts show the new values; it also redraws the viewer.
    RepositionOverlayLabels();
}

// ---------------------------------------------------------------- labels

void CreateOverlayLabels(const LibImagePtr &image)
{
    if (!image)
        return;
    const bool vis = Viewer().OverlayLabelsVisible;
    const int H = GetCellHeightPixels();
    LibLabelListPtr labels = image->Labels();
    if (!labels)
        return;
    // Each call appends one label, so the order of the calls sets the label's number: 8 is the
    // zoom, 9 to 12 are the lower left texts and 13 to 16 the lower right ones. A label added in
    // between would shift the numbers used elsewhere.
    auto add = [&](const QString &text, double top, int side) {
        labels->Add(ViewerLabels::CreateTextLabel(text, 0, top, vis, side, 0));
    };
    const int L = LibLabel::AlignLeft, R = LibLabel::AlignRight;
    add(nameText(image->PatientName()), 0, L);
    add(image->PatientID(), 15, L);
    add(shortDateText(image->PatientBirthDate()), 30, L);
    add(image->PatientSex(), 45, L);
    add(nameText(PatientRow8Text(*image)), 0, R);
    add(GetAttributeText(*image, "&H8", "&H20"), 15, R);
    add(GetAttributeText(*image, "&H8", "&H30"), 30, R);
    add(zoomText(image->ActualZoom()), 45, R);
    add(QStringLiteral("%1 x %2").arg(image->PixelWidth()).arg(image->PixelHeight()), H - 90, L);
    add(QStringLiteral("W: %1 L: %2").arg(roundEven(image->WindowWidth())).arg(roundEven(image->WindowCenter())),
        H - 75, L);
    add(image->AttributeText(DisplayStateTag::Group, DisplayStateTag::OriginalMarker).toUpper(), H - 60, L);
    // The empty texts here and at the lower right hold places 12 and 16, so that each lower corner
    // has four labels.
    add(QString(), H - 45, L);
    add(GetAttributeText(*image, "&H8", "&H60"), H - 90, R);
    add(GetAttributeText(*image, "&H8", "&H80"), H - 75, R);
    add(QStringLiteral("Image # ") + GetAttributeText(*image, "&H20", "&H13"), H - 60, R);
    add(QString(), H - 45, R);

    auto ruler = std::make_shared<LibLabel>();
    ruler->LabelType = LibLabel::RulerLabel;
    ruler->Left = 20;
    ruler->Width = 50;
    rulerGeometry(H, ruler->Height, ruler->Top);
    ruler->Colour = 0xFFFFFF;
    ruler->LineWidth = ViewerLabels::LabelLineWidth();
    ruler->Visible = Settings().VerticalRuler;
    labels->Add(ruler);
    labels->Add(ViewerLabels::CreateTextLabel(QString(), 10, roundEven(ruler->Top) - 40, Settings().VerticalRuler,
                                              L, 12));
    // The count is now the position of the ruler's text, and the ruler is one before it. In a list
    // that was empty, 16 texts, the ruler and its text give 18. This one index serves all images,
    // so their lists must have the same length.
    Viewer().RulerLabelIndex = qint16(labels->Count());
}

void InitLabelDefaults()
{
    // Positions from 1 in the order of CreateOverlayLabels: the window/level text is the tenth
    // label, the zoom text the eighth.
    Viewer().WLLabelIndex = 10;
    Viewer().ZoomLabelIndex = 8;
}

void RepositionOverlayLabels()
{
    DicomViewer *viewer = GetViewer();
    if (!viewer)
        return;
    const int H = GetCellHeightPixels();
    const LibImageList &images = viewer->ViewerImages();
    const qint16 ri = Viewer().RulerLabelIndex;
    for (int i = 1; i <= images.ItemCount(); ++i) {
        const LibImagePtr image = images.ItemAt(i);
        if (const LibLabelPtr zoom = labelAt(*image, 8))
            zoom->Text = zoomText(image->ActualZoom());
        static const int offsets[4] = {90, 75, 60, 45};
        // Labels 9 to 12 and 13 to 16 are the two lower corners and use the same four distances
        // from the bottom. In a cell 600 high label 10 has k = 1 and goes to 600 - 75 = 525.
        for (int k = 0; k < 8; ++k)
            if (const LibLabelPtr l = labelAt(*image, 9 + k))
                l->Top = H - offsets[k % 4];
        const LibLabelPtr ruler = ri >= 2 ? labelAt(*image, ri - 1) : nullptr;
        const LibLabelPtr text = ri >= 2 ? labelAt(*image, ri) : nullptr;
        if (ruler) {
            rulerGeometry(H, ruler->Height, ruler->Top);
            if (text)
                text->Top = roundEven(ruler->Top) - 40;
        }
        UpdateRulerLabel(image);
    }
    viewer->Redraw();
}

void UpdateWindowLevelLabels(const ImageStateItem &entry)
{
    const ViewerState &v = Viewer();
    // The texts come from the entry's stored values, not from the image, so the entry must be
    // updated before this call.
    if (!entry.Labels)
        return;
    if (v.WLLabelIndex > 0)
        if (const LibLabelPtr l = entry.Labels->Item(v.WLLabelIndex))
            l->Text = QStringLiteral("W: %1 L: %2").arg(entry.Width).arg(entry.Level);
    if (v.ZoomLabelIndex > 0)
        if (const LibLabelPtr l = entry.Labels->Item(v.ZoomLabelIndex))
            l->Text = zoomText(entry.Zoom);
}

double RoundTo2Decimals(double x)
{
    // x * 100 through its shortest decimal text, so that 2.345 rounds as written (to 2.35).
    const double scaled = QString::number(x * 100, 'g', 15).toDouble();
    // 2.345 becomes 234.5, plus 0.5 is 235, which gives 2.35. Halves go up, unlike in RoundEven.
    return std::floor(scaled + 0.5) / 100;
}

QString RulerText(int rulerHeight, double actualZoom, const QString &pixelSpacing)
{
    const QString first = pixelSpacing.section('\\', 0, 0).trimmed();
    if (first.isEmpty())
        return QString();
    bool ok = false;
    const double spacing = first.toDouble(&ok); // a DICOM decimal string: "." whatever the locale
    // Written as !(zoom > 0) so that NaN is refused along with 0 and negative zooms; the division
    // below needs a positive zoom.
    if (!ok || !(actualZoom > 0) || !std::isfinite(spacing))
        return QString();
    // Screen pixels over zoom are image pixels, and those times the spacing are mm: a height of
    // 240 at zoom 0.5 with spacing 0.1 is 480 pixels and shows as "48 mm".
    const double length = rulerHeight / actualZoom * spacing;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(RoundTo2Decimals(length), 'f', QLocale::FloatingPointShortest) + QStringLiteral(" mm");
}

void UpdateRulerLabel(const LibImagePtr &image)
{
    if (!image)
        return;
    const qint16 ri = Viewer().RulerLabelIndex;
    // The ruler is at ri - 1 and its text at ri, so an index below 2 cannot name both; this also
    // covers the time before labels exist.
    if (ri < 2)
        return;
    const LibLabelPtr ruler = labelAt(*image, ri - 1);
    const LibLabelPtr text = labelAt(*image, ri);
    if (!ruler || !text)
        return;
    // The ruler stands upright on the screen: it measures along the image's columns (the spacing
    // between rows, the first value) unless the image is turned a quarter, when it measures along
    // its rows (the second value, where the image gives one).
    QString spacing = image->AttributeText(0x0028, 0x0030);
    // With "0.2\0.1" an upright image uses 0.2 and one turned by a quarter uses 0.1. Without a
    // second value the first one serves for both.
    if (image->DisplayRotation() % 2 == 1) {
        const QString across = spacing.section('\\', 1, 1).trimmed();
        if (!across.isEmpty())
            spacing = across;
    }
    text->Text = RulerText(roundEven(ruler->Height), image->ActualZoom(), spacing);
}

void ConnectStrip(ThumbnailStrip &strip)
{
    ThumbnailStrip::Hooks &h = strip.hooks;
    // The order matters: the viewer comes first because the other calls look it up, the new store
    // must be there before LoadImages2 adds entries, and CurrentPreviewIndex tells it where the
    // panes start. The saved display state is applied and fitted last, when the images are in the
    // viewer.
    h.LoadIntoViewer = [](DicomViewer *viewer, int index, const QString &file, const LibImagePtr &read) {
        SetViewer(viewer);
        SelectImage(qint16(index));
        SetImageStateStore(std::make_shared<ImageStateStore>());
        Viewer().CurrentPreviewIndex = qint16(index);
        LoadImages2(file, read);
        RestoreImageDisplayState();
    };
    h.TakeCurrentImage = [](DicomViewer *viewer, const LibImagePtr &image) {
        SetViewer(viewer);
        Viewer().CurrentImage = image;
        Viewer().CurrentImagePinned = image != nullptr;
    };
    h.UpdateRulerLabel = [](const LibImagePtr &image) { UpdateRulerLabel(image); };
    h.ClearViewer = [](DicomViewer *viewer) {
        SetViewer(viewer);
        ClearViewer();
    };
}

} // namespace ViewerTools

namespace ViewerLabels {

LibLabelPtr CreateTextLabel(const QString &text, double left, double top, bool visible, int alignment, double size)
{
    auto label = std::make_shared<LibLabel>();
    label->LabelType = LibLabel::TextLabel;
    label->Text = text;
    label->Left = left;
    label->Top = top;
    label->Colour = 0xFFFFFF;
    label->FontName = QStringLiteral("Tahoma");
    // A size below 1 stands for the default of 10; the overlay texts pass 0, the ruler's text
    // passes 12.
    label->FontSize = size >= 1 ? size : 10;
    label->Alignment = alignment;
    label->Visible = visible;
    label->Presets = LibLabel::TransparentBackground;
    return label;
}

void ShowLabelOnViewer(DicomViewer *viewer, LibLabel &label)
{
    if (!viewer)
        return;
    // The two flags are changed only for this drawing and then put back, so the caller's label
    // keeps its own settings.
    const bool onScreen = label.DrawOnScreen, xorDraw = label.DrawXor;
    label.DrawOnScreen = true;
    label.DrawXor = true;
    viewer->DrawLabelOnScreen(label);
    label.DrawOnScreen = onScreen;
    label.DrawXor = xorDraw;
}

// Takes effect on rulers that CreateOverlayLabels makes afterwards; existing ones keep their
// width.
void SetLabelLineWidth(qint16 width) { g_labelLineWidth = width; }
qint16 LabelLineWidth() { return g_labelLineWidth; }
void SetLabelOption(bool option) { g_labelOption = option; }
bool LabelOption() { return g_labelOption; }

} // namespace ViewerLabels
