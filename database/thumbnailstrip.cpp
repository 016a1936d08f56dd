/*
 * Keeps the model of the thumbnail strip: entries with their positions, pictures and marks, one
 * selection frame and the scroll state. A new image goes through addEntry, which places it below
 * the last visible entry, and then as a rule through LoadLastImage, which has the main viewer show
 * it. Viewers, labels and pending files are reached through optional hooks, each tested before its
 * call. The viewer's image is saved before another is loaded or the study is cleared, and
 * movePending hands the saved copy on. Removed entries keep their slot, so indices stay valid
 * until clearStudy.
 */
#include "thumbnailstrip.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/previewfile.h"
#include "platform/dicomviewer.h"
#include "platform/filemove.h"
#include "platform/liberror.h"
#include "platform/programfolder.h"
#include <QFileInfo>
#include <cmath>
#include <cstdio>

namespace {

const QString kCreateSource = QStringLiteral("MainForm CreateThumbnailImage");
const QString kLoadSource = QStringLiteral("MainForm LoadLastImage");
const QString kMouseSource = QStringLiteral("MainForm ImgPrev_MouseDown");
const QString kDeleteSource = QStringLiteral("MainForm PreviewPopupDelete");

bool debugOn() { return Settings().Debug == 1; }

// Runs one step; a failure is logged under source and the next step runs.
template <typename F>
void step(const QString &source, F &&f)
{
    // A LibError keeps its own number in the log, another std::exception is logged as -1. A return
    // inside f ends only that step, not the procedure around it.
    try {
        f();
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), source);
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()), source);
    }
}

bool isOriginal(const LibImage &image)
{
    const LibAttribute a = image.FindAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker);
    return a.IsPresent() && a.toText() == QLatin1String("Original");
}

QString fileNameOf(const QString &path) { return QFileInfo(path).fileName(); }

} // namespace

// Marks the strip as changing for the time of a procedure (nested procedures count up).
struct ThumbnailStrip::BusyGuard
{
    explicit BusyGuard(ThumbnailStrip &s) : strip(s) { ++strip.m_busy; }
    ~BusyGuard()
    {
        // Only the outermost guard sends the signal. When PreviewPopupDeleteChecked_Click removes
        // two entries, m_busy goes 1, 2, 1, 2, 1, 0 and the view is told once, at the end. Early
        // returns pass here too.
        if (--strip.m_busy == 0)
            emit strip.changed();
    }
    ThumbnailStrip &strip;
};

ThumbnailStrip::ThumbnailStrip(DicomViewer *mainViewer, QObject *parent) : QObject(parent), m_viewer(mainViewer)
{
    // The template needs its slot before any entry exists, because addEntry takes position and
    // size from slot 0.
    PreviewItem templ;
    templ.Top = TemplateStartTop;
    m_items.push_back(templ);
}

ThumbnailStrip::~ThumbnailStrip()
{
    // Another strip may have been registered since; its registration must survive the end of this
    // one.
    if (StudyStrip::current() == this)
        StudyStrip::setCurrent(nullptr);
}

// ---- model helpers ------------------------------------------------------------------------------

bool ThumbnailStrip::viewerHoldsImage() const { return m_viewer && m_viewer->ViewerImages().ItemCount() > 0; }

int ThumbnailStrip::containerHeight() const
{
    return hooks.ContainerHeight ? hooks.ContainerHeight() : DesignContainerHeight;
}

QString ThumbnailStrip::exportFolder() const { return ProgramFolder::file(QStringLiteral("Export")); }

bool ThumbnailStrip::entryVisible(int index) const { return index >= 1 && isLoaded(index) && Item(index).Visible; }

QString ThumbnailStrip::entryPath(int index) const { return isLoaded(index) ? Item(index).Tag : QString(); }

bool ThumbnailStrip::entryMarked(int index) const
{
    return entryVisible(index) && Item(index).SendVisible && Item(index).SendValue == 1;
}

int ThumbnailStrip::shownEntry() const { return viewerHoldsImage() ? ViewerEntryIndex : 0; }

int ThumbnailStrip::findEntryByFileName(const QString &fileName) const
{
    if (fileName.isEmpty())
        return 0;
    // Starts at 1 to leave out the template. When two visible entries have the same file name, the
    // lower index wins.
    for (int i = 1; i < int(m_items.size()); ++i) {
        if (m_items[size_t(i)].Visible && fileNameOf(m_items[size_t(i)].Tag).compare(fileName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return 0;
}

void ThumbnailStrip::setSendValue(int index, bool checked)
{
    if (index < 1 || !isLoaded(index))
        return;
    m_items[size_t(index)].SendValue = checked ? 1 : 0;
    if (!m_busy)
        emit changed();
}

void ThumbnailStrip::setEntryArchived(int index)
{
    if (index < 1 || !isLoaded(index))
        return;
    // The mark is stored as well as the colour, since ImgPrev_MouseDown chooses the frame colour
    // from it at a later click. The frame holds its entry's index as text, so marking entry 3
    // recolours it only when its Tag is "3".
    m_items[size_t(index)].ArchivedMark = 1;
    if (m_frame.Tag == QString::number(index))
        m_frame.BorderColour = ArchivedColour;
    if (!m_busy)
        emit changed();
}

void ThumbnailStrip::placeFrameOver(int index)
{
    if (!isLoaded(index))
        return;
    const PreviewItem &item = Item(index);
    // The frame gets a copy of the entry's rectangle and does not follow when the entry moves, so
    // a removal, which shifts entries, has to hide it. The colour is left to the caller.
    m_frame.Left = item.Left;
    m_frame.Top = item.Top;
    m_frame.Width = item.Width;
    m_frame.Height = item.Height;
    m_frame.Tag = QString::number(index);
    m_frame.Visible = true;
}

// The single border marks the entry the viewer shows.
void ThumbnailStrip::moveBorderTo(int index)
{
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i].BorderStyle = int(i) == index ? 1 : 0;
}

void ThumbnailStrip::movePending()
{
    ApplicationState &app = AppState();
    // A move needs both halves. A source without a target is dropped, so that a later call cannot
    // pair it with the target of another image.
    if (app.PendingMoveSource.isEmpty() || app.PendingMoveTarget.isEmpty()) {
        // Nothing to move (the save found no image, or it put its copy in place itself): no
        // half of a pending move stays behind.
        app.PendingMoveSource.clear();
        app.PendingMoveTarget.clear();
        return;
    }
    const QString source = app.PendingMoveSource;
    const QString target = app.PendingMoveTarget;
    if (hooks.MoveFile)
        hooks.MoveFile(source, target);
}

// ---- adding -------------------------------------------------------------------------------------

void ThumbnailStrip::CreateThumbnailImage(const QString &path)
{
    CreateThumbnailImage(path, nullptr);
}

void ThumbnailStrip::CreateThumbnailImage(const QString &path, const LibImagePtr &written)
{
    BusyGuard busy(*this);
    if (!QFileInfo(path).isFile()) {
        MsgBox(nullptr, Messages()[37], MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok, AppState().AppTitle);
        return;
    }

    LibImagePtr image;
    LibImagePtr held = written;
    // Runs once, or twice when the study changes. The first run moves held into image, so a second
    // run finds held empty and loads the file at path.
    auto read = [&]() -> bool {
        m_loadedImages = std::make_unique<LibImageList>();
        if (held) {
            // The image as it was just written: nothing to read back.
            image = std::move(held);
            m_loadedImages->Add(image);
            return true;
        }
        if (debugOn())
            LogDebug(QStringLiteral("Reading DICOM image."));
        try {
            image = m_loadedImages->LoadFile(path);
        } catch (const LibError &e) {
            // An unreadable file gets no entry: nothing could be shown or sent of it.
            LogError(e.number(), e.description() + QStringLiteral(" (") + path + QLatin1Char(')'), kCreateSource);
            m_loadedImages.reset();
            return false;
        }
        if (debugOn())
            LogDebug(QStringLiteral("OK"));
        return true;
    };
    if (!read())
        return;

    // One study on display: an image of another study starts the strip afresh.
    if (Settings().OneStudyMode == 1 && viewerHoldsImage()) {
        // The new image has to be read before this test, which needs its study UID. clearStudy
        // then drops m_loadedImages, hence the second read. An empty viewer gives no study to
        // compare with, so the entries stay in that case.
        const LibImagePtr first = m_viewer->ViewerImages().ItemAt(1);
        if (first && first->StudyInstanceUid() != image->StudyInstanceUid()) {
            clearStudy();
            if (!read())
                return;
        }
    }

    if (debugOn())
        LogDebug(QStringLiteral("Creating preview image"));
    addEntry(path, *image, AddOptions{});
    if (debugOn())
        LogDebug(QStringLiteral("OK"));
    image.reset();
    m_loadedImages.reset();

    // While several files are being opened, the first one fills an empty viewer and the following
    // ones only join the strip.
    if (!(MultiOpenInProgress && viewerHoldsImage()))
        LoadLastImage();
    UpdateImageCountStatus();
}

// Adds an entry without showing it; that is left to a later LoadLastImage. Without an image the
// file is read here just for the marks and the preview, and an unreadable file leaves the strip
// unchanged.
void ThumbnailStrip::AddDicomStripEntry(const QString &path, const LibImagePtr &image)
{
    BusyGuard busy(*this);
    LibImagePtr own = image;
    if (!own) {
        own = std::make_shared<LibImage>();
        try {
            own->ReadFile(path);
        } catch (const LibError &e) {
            LogError(e.number(), e.description(), QStringLiteral("MainForm ImportDicom"));
            return;
        }
    }
    AddOptions options;
    // The preview is made anew even when one exists, so an older picture for the same path cannot
    // stay. AutoCheckSend does not apply to these entries.
    options.rewritePreview = true;
    options.autoCheckOriginal = false;
    addEntry(path, *own, options);
    // The image read is shown as it is: its pixels and the levels the preview was made from stay.
    if (image)
        keepForShowing(path, own);
}

void ThumbnailStrip::keepForShowing(const QString &path, const LibImagePtr &image)
{
    const QFileInfo info(path);
    // Size and modification time are recorded so that takeKeptImage can tell whether the file has
    // changed since. One image is held at a time; the next call replaces it.
    m_kept = KeptImage{path, image, info.size(), info.lastModified()};
}

LibImagePtr ThumbnailStrip::takeKeptImage(const QString &path)
{
    // The kept image is given up at the first request, whether it fits or not, so it is handed out
    // at most once. If the file has grown from 500000 to 500120 bytes meanwhile, the result is
    // nullptr and the caller passes on the path without an image.
    KeptImage kept = std::move(m_kept);
    m_kept = KeptImage();
    if (!kept.image || kept.path != path || kept.image->FileName() != path)
        return nullptr;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != kept.size || info.lastModified() != kept.modified)
        return nullptr;
    return kept.image;
}

int ThumbnailStrip::addEntry(const QString &path, LibImage &image, const AddOptions &options)
{

    // Below the last visible entry (the template when none is visible); always a new index.
    int anchor = 0;
    // With entries 1 to 4, of which 4 was removed, the anchor is 3 and the new entry gets index 5,
    // directly below entry 3. Slot 4 is not used again, so its index cannot come to mean another
    // image.
    for (int i = int(m_items.size()) - 1; i >= 1; --i) {
        if (m_items[size_t(i)].Visible) {
            anchor = i;
            break;
        }
    }
    const int index = int(m_items.size());
    PreviewItem item;
    item.Left = m_items[0].Left;
    item.Width = m_items[0].Width;
    item.Height = m_items[0].Height;

    // A failure while the marker is read costs only the original mark and the automatic tick; the
    // entry is still added.
    step(kCreateSource, [&] {
        if (isOriginal(image)) {
            item.OriginalVisible = true;
            if (options.autoCheckOriginal && Settings().AutoCheckSend != 0)
                item.SendValue = 1;
        }
    });

    const QString preview = PreviewPathFor(path);
    if (options.rewritePreview || !QFileInfo::exists(preview))
        ExportFile(image, preview);
    // An entry whose picture cannot be loaded is added all the same and can be marked for sending,
    // but a left click does not load it, since ImgPrev_MouseDown asks for a picture.
    if (!item.Picture.load(preview))
        LogError(481, QStringLiteral("Invalid picture: ") + preview, kCreateSource);

    item.Tag = path;
    const PreviewItem &a = m_items[size_t(anchor)];
    // The position must be worked out before push_back, which may move the items in memory and so
    // end the life of the reference a.
    item.Top = a.Top + a.Height + EntryGap;
    m_items.push_back(item);
    PreviewItem &added = m_items.back();

    // The height grows only when the entry ends below it: at 9000, an entry ending at 9600 makes
    // it 9600 plus EntryGap. The scrollbar comes first, because EnsurePreviewVisible scrolls to
    // the m_scrollMax it sets.
    if (added.Top + added.Height > m_stripHeight) {
        m_stripHeight = added.Top + added.Height + EntryGap;
        UpdatePreviewScrollbar();
        EnsurePreviewVisible(added.Top, added.Height);
    }
    PreviewItem &shown = m_items[size_t(index)];
    // Visibility is set last. CreateThumbnailImage and AddDicomStripEntry hold a BusyGuard
    // meanwhile, so no changed signal shows the entry half set up.
    shown.Visible = true;
    shown.SendTop = shown.Top;
    shown.SendVisible = true;
    shown.OriginalTop = shown.SendTop + shown.SendHeight;
    return index;
}

// ---- showing ------------------------------------------------------------------------------------

void ThumbnailStrip::loadEntryIntoViewer(int index, const QString &file, const LibImagePtr &read)
{
    // The strip loads into the main viewer, whichever viewer was active before.
    if (!m_viewer)
        return;
    CurrentPreviewIndex = qint16(index);
    if (hooks.LoadIntoViewer)
        hooks.LoadIntoViewer(m_viewer, index, file, read);
    // The shown entry and the border follow only when the viewer holds an image after the load;
    // CurrentPreviewIndex is set whatever the outcome.
    if (viewerHoldsImage()) {
        ViewerEntryIndex = qint16(index);
        moveBorderTo(index);
    }
}

// The index is not used: the result is whichever image is current in the viewer. It is nullptr
// without a viewer or a current image, so callers must test it before use.
LibImagePtr ThumbnailStrip::finishLoad(int)
{
    if (!m_viewer)
        return nullptr;
    const LibImagePtr current = m_viewer->ViewerCurrentImage();
    if (hooks.TakeCurrentImage)
        hooks.TakeCurrentImage(m_viewer, current);
    if (current) {
        current->setDrawQuality1(2);
        current->setDrawQuality2(2);
    }
    return current;
}

void ThumbnailStrip::LoadLastImage()
{
    BusyGuard busy(*this);
    // Entries are only appended, so the last slot is the one added most recently.
    const int index = int(m_items.size()) - 1;
    if (index < 1)
        return;
    // An image still shown (the image list and the crop add without saving) keeps its state.
    step(kLoadSource, [&] {
        if (viewerHoldsImage() && hooks.SaveCurrentImage)
            AppState().PendingMoveSource = hooks.SaveCurrentImage(exportFolder());
    });
    step(kLoadSource, [&] { loadEntryIntoViewer(index, Item(index).Tag, takeKeptImage(Item(index).Tag)); });
    LibImagePtr current;
    step(kLoadSource, [&] { current = finishLoad(index); });

    // The archived state of the image's row.
    step(kLoadSource, [&] {
        if (!current)
            return;
        ImageDatabase &db = ImageDatabase::instance();
        // Without the database the image is shown all the same, with the frame in the not-archived
        // colour; the entry's own mark is left as it was.
        if (!db.open()) {
            LogError(db.lastErrorNumber(), db.lastErrorText(), kLoadSource);
            m_frame.BorderColour = NotArchivedColour;
            return;
        }
        auto rows = OpenImageDatabaseRecordset(QStringLiteral("SELECT Archived FROM Images WHERE InstanceUID = ?"),
                                               {current->SopInstanceUid()});
        if (!rows) {
            LogError(db.lastErrorNumber(), db.lastErrorText(), kLoadSource);
            m_frame.BorderColour = NotArchivedColour;
        } else if (rows->next()) {
            // Both -1 and 1 count as archived, 0 does not.
            const bool archived = std::abs(rows->value(0).toInt()) == 1;
            m_items[size_t(index)].ArchivedMark = archived ? 1 : 0;
            m_frame.BorderColour = archived ? ArchivedColour : NotArchivedColour;
        } else {
            m_frame.BorderColour = NotArchivedColour; // no row: the mark stays
        }
        // The result set is released before the connection it reads from is closed.
        rows.reset();
        db.close();
    });

    step(kLoadSource, [&] {
        if (Settings().SecDisp == 1 && current && isOriginal(*current) && hooks.ShowOnSecondary)
            hooks.ShowOnSecondary(current);
    });
    // Reached even when a step above failed, so the frame and the scrollbar match the strip
    // although the viewer may show nothing new.
    placeFrameOver(index);
    UpdatePreviewScrollbar();
    step(kLoadSource, [&] {
        if (current && hooks.UpdateRulerLabel)
            hooks.UpdateRulerLabel(current);
    });
    step(kLoadSource, [&] {
        if (!current || !m_viewer)
            return;
        current->setLutEnabled(1);
        if (const LibImagePtr shown = m_viewer->ViewerCurrentImage())
            shown->setFitToCell(true);
        m_viewer->Redraw();
    });
    step(kLoadSource, [&] {
        if (hooks.ShowImageInfo)
            hooks.ShowImageInfo();
    });
    movePending();
}

void ThumbnailStrip::ImgPrev_MouseDown(int index, int button, int, int, int)
{
    BusyGuard busy(*this);
    // Set for every button, because the popup's delete command works on ClickedPreviewIndex. A
    // right click then ends without loading anything into the viewer.
    ClickedPreviewIndex = qint16(index);
    const bool named = index >= 1 && isLoaded(index);

    if (button == 2) {
        if (named)
            placeFrameOver(index); // the colour stays
        if (hooks.ShowPreviewPopup)
            hooks.ShowPreviewPopup();
        return;
    }

    // Only a visible entry with a picture is loaded. For other clicks the steps after this block
    // still run on the image already in the viewer.
    if (button == 1 && named && Item(index).Visible && !Item(index).Picture.isNull()) {
        m_frame.BorderColour = Item(index).ArchivedMark == 1 ? ArchivedColour : NotArchivedColour;
        placeFrameOver(index);
        // The images shown so far keep their display state: they are saved before the viewer is
        // loaded again, also when the entry clicked is the one on show (its file is read anew).
        step(kMouseSource, [&] {
            if (viewerHoldsImage() && hooks.SaveCurrentImage)
                AppState().PendingMoveSource = hooks.SaveCurrentImage(exportFolder());
        });
        // The viewer is empty now: the saved state goes into place before any file is read again.
        movePending();
        const QString file = Item(index).Tag;
        step(kMouseSource, [&] {
            // A working copy that never went back is put in place first.
            if (QFileInfo::exists(file))
                return;
            // The working copy has the same name as the stored file: when "1.2.3.dcm" is missing
            // from the store, "1.2.3.dcm" is looked for in the Export folder. A failed move is
            // logged and the load is tried anyway.
            const QString copy = exportFolder() + QLatin1Char('/') + fileNameOf(file);
            QString error;
            if (QFileInfo(copy).isFile() && !FileMove::move(copy, file, FileMove::Existing::Keep, &error))
                LogError(75, QStringLiteral("Working copy not moved back: ") + error, kMouseSource);
        });
        step(kMouseSource, [&] { loadEntryIntoViewer(index, file); });
        step(kMouseSource, [&] {
            if (m_viewer)
                m_viewer->Redraw();
        });
    }

    step(kMouseSource, [&] {
        if (viewerHoldsImage())
            finishLoad(index);
    });
    step(kMouseSource, [&] {
        if (hooks.ShowImageInfo)
            hooks.ShowImageInfo();
    });
    movePending();
}

// ---- ending the study ---------------------------------------------------------------------------

void ThumbnailStrip::clearStudy()
{
    BusyGuard busy(*this);
    CurrentPatient().ResetStudy();
    // A kept image belongs to the study that ends here and must not be handed to the next one.
    m_kept = KeptImage();
    m_frame.Visible = false;
    step(QString(), [&] {
        if (viewerHoldsImage() && hooks.SaveCurrentImage)
            AppState().PendingMoveSource = hooks.SaveCurrentImage(exportFolder());
    });
    // Only the template stays. Earlier entry indices lose their meaning here, so the clicked and
    // the shown entry have to be reset below.
    m_items.resize(1);

    // The strip starts again at its beginning, with its first height and no clicked entry.
    m_stripHeight = DesignStripHeight;
    m_scrollValue = 0;
    // The scroll value was set directly, so the strip's offset must be brought back to 0
    // separately.
    applyScroll();
    // The value -1 fails entryVisible, so a delete command before the next click does nothing.
    ClickedPreviewIndex = -1;
    ViewerEntryIndex = 0;
    UpdatePreviewScrollbar();

    step(QString(), [&] {
        if (Settings().SecDisp == 1 && hooks.ClearSecondary)
            hooks.ClearSecondary();
    });
    // The next entry is placed from here: its Top becomes TemplateClearedTop plus the template's
    // height plus EntryGap.
    m_items[0].Top = TemplateClearedTop;
    step(QString(), [&] {
        if (m_viewer && hooks.ClearViewer)
            hooks.ClearViewer(m_viewer);
    });
    m_loadedImages.reset();
    movePending();
    m_countText.clear();
    if (hooks.SetImageCountText)
        hooks.SetImageCountText(m_countText);
}

void ThumbnailStrip::UpdateImageCountStatus()
{
    int count = 0;
    // A removal turns SendVisible off, so after five additions and two removals the text begins
    // with "3".
    for (size_t i = 1; i < m_items.size(); ++i)
        count += m_items[i].SendVisible ? 1 : 0;
    const QString title = hooks.StatusImagesTitle ? hooks.StatusImagesTitle() : QString();
    m_countText = QString::number(count) + QLatin1Char(' ') + title;
    if (hooks.SetImageCountText)
        hooks.SetImageCountText(m_countText);
    if (!m_busy)
        emit changed();
}

// ---- scrolling ----------------------------------------------------------------------------------

void ThumbnailStrip::EnsurePreviewVisible(qint32 top, qint32 height)
{
    // Compares the entry with the lower edge of the visible part. With a container of 6000
    // scrolled by 300 that edge is 6300, so an entry from 6000 to 7500 makes the strip scroll to
    // its end. An entry above the visible part causes no scrolling.
    const qint64 bottom = qint64(top) + height;
    const qint64 end = qint64(containerHeight()) + std::abs(qint64(m_stripTop));
    if (top <= end && bottom <= end)
        return;
    setScrollValue(m_scrollMax);
}

void ThumbnailStrip::CountVisiblePreviews(qint32 &count) const { count = CountVisiblePreviews(); }

int ThumbnailStrip::CountVisiblePreviews() const
{
    int count = 0;
    for (size_t i = 1; i < m_items.size(); ++i)
        count += m_items[i].Visible ? 1 : 0;
    return count;
}

void ThumbnailStrip::UpdatePreviewScrollbar()
{
    // One unit is 3 twips; the maximum brings the end of the strip into view and is never negative.
    const qint64 overflow = qint64(m_stripHeight) - containerHeight();
    // Rounded up so that the last twips can be reached: an overflow of 10 gives (10 + 2) / 3 = 4
    // units, which is 12 twips. The cap of 32767 limits the range of a very long strip.
    qint64 units = overflow > 0 ? (overflow + TwipsPerScrollUnit - 1) / TwipsPerScrollUnit : 0;
    if (units > 32767)
        units = 32767;
    m_scrollMax = int(units);
    // After a removal the old position may lie beyond the new end, so it is pulled back and the
    // strip is moved with it.
    if (m_scrollValue > m_scrollMax) {
        m_scrollValue = m_scrollMax;
        applyScroll();
    }

    const int visible = CountVisiblePreviews();
    // The page step shrinks with the logarithm of the entry count. For 10 entries ln is 2.3, the
    // divisor 2, and a maximum of 400 gives a step of 200 and a small step of 67. For one entry
    // the divisor is 0 and the former step stays, which also avoids dividing by zero.
    if (visible >= 1) {
        const int divisor = int(std::nearbyint(std::log(double(visible))));
        if (divisor > 0 && m_scrollMax / divisor > 0)
            m_largeChange = m_scrollMax / divisor;
    }
    const int small = int(std::nearbyint(double(m_largeChange) / 3.0));
    if (small > 0)
        m_smallChange = small;
    if (!m_busy)
        emit changed();
}

void ThumbnailStrip::setScrollValue(int value)
{
    // The limit is the one UpdatePreviewScrollbar set last, so that has to run after a change of
    // height and before this. An unchanged value sends no signal.
    value = std::clamp(value, 0, m_scrollMax);
    if (value == m_scrollValue)
        return;
    m_scrollValue = value;
    Scrollbar1_Change();
    if (!m_busy)
        emit changed();
}

// The strip moves up as the value grows: a value of 100 puts its top at -300 twips.
void ThumbnailStrip::applyScroll() { m_stripTop = -TwipsPerScrollUnit * m_scrollValue; }

// ---- send marks and removal ---------------------------------------------------------------------

void ThumbnailStrip::PreviewPopupCheck_Click()
{
    // Removed entries have SendVisible off and are passed over, so they cannot gain a tick that
    // the checked deletion or a count would meet.
    for (size_t i = 1; i < m_items.size(); ++i)
        if (m_items[i].SendVisible)
            m_items[i].SendValue = 1;
    emit changed();
}

void ThumbnailStrip::PreviewPopupCheckOriginals_Click()
{
    // Ticks are only added here; an entry that is not an original keeps the tick it has.
    for (size_t i = 1; i < m_items.size(); ++i)
        if (m_items[i].SendVisible && m_items[i].OriginalVisible)
            m_items[i].SendValue = 1;
    emit changed();
}

void ThumbnailStrip::PreviewPopupUncheck_Click()
{
    for (size_t i = 1; i < m_items.size(); ++i)
        if (m_items[i].SendVisible)
            m_items[i].SendValue = 0;
    emit changed();
}

void ThumbnailStrip::PreviewPopupDelete_Click()
{
    BusyGuard busy(*this);
    const int p = ClickedPreviewIndex;
    // Refuses -1, the template and an entry already removed, so the same entry cannot shift the
    // strip twice.
    if (!entryVisible(p))
        return;

    step(kDeleteSource, [&] {
        if (hooks.SaveCurrentImage)
            AppState().PendingMoveSource = hooks.SaveCurrentImage(exportFolder());
    });
    step(kDeleteSource, [&] {
        // Still shown (the save went to another viewer): the main viewer lets it go.
        if (!viewerHoldsImage())
            return;
        // File names are compared without their folders. The instance UID is a second way to
        // match: an image with UID 1.2.3 belongs to the entry "1.2.3.dcm" even when its own file
        // name differs.
        const LibImagePtr shown = m_viewer->ViewerCurrentImage();
        const QString name = fileNameOf(Item(p).Tag);
        if (shown && (name.compare(fileNameOf(shown->FileName()), Qt::CaseInsensitive) == 0
                      || name.compare(shown->SopInstanceUid() + QStringLiteral(".dcm"), Qt::CaseInsensitive) == 0))
            m_viewer->ViewerImages().RemoveAll();
    });

    // The slot is emptied rather than erased, so later indices, ViewerEntryIndex among them, still
    // mean the same entries.
    PreviewItem &item = m_items[size_t(p)];
    item.Tag.clear();
    item.Visible = false;
    item.SendVisible = false;
    item.OriginalVisible = false;
    item.Picture = QImage();
    const int height = item.Height;
    m_stripHeight -= height;
    // Closes the gap: with heights of 1500, removing entry 2 moves entry 3 up by 1500 plus
    // EntryGap, to the former Top of entry 2. Hidden entries move too, which has no effect on
    // placing, since addEntry looks for a visible anchor.
    for (size_t i = size_t(p) + 1; i < m_items.size(); ++i) {
        PreviewItem &later = m_items[i];
        later.Top -= height + EntryGap;
        later.SendTop = later.Top;
        later.OriginalTop = later.SendTop + later.SendHeight;
    }
    m_frame.Visible = false;
    ClickedPreviewIndex = -1;
    UpdatePreviewScrollbar();
    movePending();
    UpdateImageCountStatus();
}

void ThumbnailStrip::PreviewPopupDeleteChecked_Click()
{
    BusyGuard busy(*this);
    // A deletion does not shorten the list, so walking forward skips no entry. Slot 0 is visited
    // as well, but PreviewPopupDelete_Click refuses it.
    const int last = int(m_items.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        if (i < int(m_items.size()) && m_items[size_t(i)].SendVisible && m_items[size_t(i)].SendValue == 1) {
            ClickedPreviewIndex = qint16(i);
            PreviewPopupDelete_Click();
        }
    }
}
