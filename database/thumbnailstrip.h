#pragma once
#include "database/studystrip.h"
#include "platform/libimage.h"
#include "platform/libimagelist.h"
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

class DicomViewer;

// One entry of the strip: the thumbnail ImgPrev(i) with its path (the tag) and archived mark,
// the send mark chkSend(i) and the original marker lblOrg(i). Lengths in twips, measured inside
// the strip PicturePreview1.
struct PreviewItem
{
    // ImgPrev
    QString Tag;            // full path of the entry's ".dcm" file
    qint16 ArchivedMark = 0; // 1: the image's Images row is archived
    qint16 BorderStyle = 0;  // 1: the thin border of the entry the viewer shows
    bool Visible = false;    // a removed entry stays, hidden
    int Left = 205;
    int Top = -1300;
    int Width = 1335;
    int Height = 1335;
    QImage Picture;          // the JPEG preview; null when it could not be loaded
    // chkSend
    qint16 SendValue = 0;    // 1 = marked for sending and e-mail export
    bool SendVisible = false;
    int SendLeft = 5;
    int SendTop = 0;
    int SendWidth = 200;
    int SendHeight = 255;
    // lblOrg ("OI")
    bool OriginalVisible = false;
    int OriginalLeft = 0;
    int OriginalTop = 0;
    int OriginalWidth = 210;
    int OriginalHeight = 195;
};

// The frame Shape1 over the thumbnail of the selected entry.
struct PreviewFrame
{
    bool Visible = false;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    quint32 BorderColour = 0;  // 0x00BBGGRR
    QString Tag;               // index of the framed entry as decimal text
};

// The thumbnail strip of the current study: its entries, geometry, indexes and scroll range, and
// the procedures that add, show, select, remove and mark entries. It draws nothing itself (the
// main window's ThumbnailStripView does); tests drive it without a window. It reads the main
// viewer's images itself and reaches the viewer tools and the rest of the main window through
// the hooks below.
//
// While one of its procedures runs, busy() is true and it lets no window events run; the scan
// watcher skips its tick meanwhile.
class ThumbnailStrip : public QObject, public StudyStrip
{
    Q_OBJECT
public:
    static constexpr quint32 ArchivedColour = 0x0000FF00;   // RGB(0, 255, 0)
    static constexpr quint32 NotArchivedColour = 0x00FF4444; // RGB(68, 68, 255)
    static constexpr int DesignStripHeight = 9015;    // PicturePreview1 at start
    static constexpr int DesignContainerHeight = 9345; // PicturePreview in the window design
    static constexpr int TemplateStartTop = -1300;
    static constexpr int TemplateClearedTop = -1000;
    static constexpr int EntryGap = 100;
    static constexpr int TwipsPerScrollUnit = 3;

    // mainViewer: DV(0), the viewer the strip loads into.
    explicit ThumbnailStrip(DicomViewer *mainViewer, QObject *parent = nullptr);
    ~ThumbnailStrip() override;

    // What the strip needs of the viewer and the rest of the main window. Unset: the step is
    // skipped.
    struct Hooks
    {
        // --- the main viewer (the viewer tools fill these: ViewerTools::ConnectStrip) ---
        // Makes viewer the active one and fills it from entry index: the first pane shows file
        // (read: that file as already read, or nullptr), further panes the visible entries after
        // it, with a new display-state store; the stored display state is restored.
        std::function<void(DicomViewer *viewer, int index, const QString &file, const LibImagePtr &read)>
            LoadIntoViewer;
        // The image the viewer shows now (nullptr: none) becomes the one the viewer tools act on.
        std::function<void(DicomViewer *viewer, const LibImagePtr &image)> TakeCurrentImage;
        // Sets the ruler label of an image just shown.
        std::function<void(const LibImagePtr &image)> UpdateRulerLabel;
        // Makes viewer the active one and empties it (with the tools' images and the store).
        std::function<void(DicomViewer *viewer)> ClearViewer;

        // --- the rest of the main window ---
        // Saves the displayed image with its display state as a working copy in folder, empties
        // the viewer and returns the copy's path ("" when nothing was shown).
        std::function<QString(const QString &folder)> SaveCurrentImage;
        // Fills the patient rows, comment, caption and current study from the displayed image.
        std::function<void()> ShowImageInfo;
        // Moves the working copy over the stored file and empties the pending move.
        std::function<void(const QString &source, const QString &target)> MoveFile;
        // Shows an original image on the secondary display (only with SecDisp 1).
        std::function<void(const LibImagePtr &image)> ShowOnSecondary;
        // Empties the secondary display's viewer (only with SecDisp 1).
        std::function<void()> ClearSecondary;
        // Opens the pop-up menu PreviewPopup at the mouse (not modal).
        std::function<void()> ShowPreviewPopup;
        // Panel 2 of the status bar.
        std::function<void(const QString &text)> SetImageCountText;
        // The title after the count ("Statusbar1.Images").
        std::function<QString()> StatusImagesTitle;
        // The inner height of PicturePreview in twips (the visible part of the strip).
        std::function<int()> ContainerHeight;
    };
    Hooks hooks;

    // ---- the data model (index 0 of Items is the hidden template) ----
    const std::vector<PreviewItem> &Items() const { return m_items; }
    const PreviewItem &Item(int index) const { return m_items.at(size_t(index)); }
    bool isLoaded(int index) const { return index >= 0 && index < int(m_items.size()); }
    // PicturePreview1: its height and its top inside PicturePreview (twips).
    int StripHeight() const { return m_stripHeight; }
    int StripTop() const { return m_stripTop; }
    const PreviewFrame &Shape1() const { return m_frame; }
    // Scrollbar1 (units of 3 twips).
    int ScrollValue() const { return m_scrollValue; }
    int ScrollMax() const { return m_scrollMax; }
    int ScrollLargeChange() const { return m_largeChange; }
    int ScrollSmallChange() const { return m_smallChange; }
    QString ImageCountText() const { return m_countText; }

    // ---- indexes ----
    // The entry whose image the viewer shows (the one with the border); changes only when an
    // entry is loaded into the viewer. 0: none. The send marks this entry archived.
    qint16 ViewerEntryIndex = 0;
    // The entry under the last mouse-down on the strip; -1 none. Removal acts on it.
    qint16 ClickedPreviewIndex = 0;
    // The entry in the viewer's first pane (a multi-pane load starts there).
    qint16 CurrentPreviewIndex = 0;
    // Set by the image list while it opens several images: a new entry reaches the viewer only
    // when the viewer is empty.
    bool MultiOpenInProgress = false;
    // The strip's name for the entry last put into the viewer: the same index.
    qint16 SelectedPreviewIndex() const { return ViewerEntryIndex; }

    bool busy() const { return m_busy > 0; }

    // ---- procedures of the main window ----
    void CreateThumbnailImage(const QString &path) override;
    void CreateThumbnailImage(const QString &path, const LibImagePtr &image) override;
    // The entry of a DICOM file taken in from outside (received, opened, derived): the same
    // addition, with its preview always rewritten, never ticked and no study rule; the caller
    // shows it (LoadLastImage).
    void AddDicomStripEntry(const QString &path, const LibImagePtr &image);
    void LoadLastImage();
    void ImgPrev_MouseDown(int index, int button, int shift, int x, int y);
    void clearStudy();
    void cmdNewStudy_Click() { clearStudy(); }
    void mnuFileNew_Click() { clearStudy(); }
    void UpdateImageCountStatus();
    void EnsurePreviewVisible(qint32 top, qint32 height);
    void UpdatePreviewScrollbar();
    void CountVisiblePreviews(qint32 &count) const;
    int CountVisiblePreviews() const;

    // Pop-up menu and Image menu.
    void PreviewPopupCheck_Click();
    void PreviewPopupCheckOriginals_Click();
    void PreviewPopupUncheck_Click();
    void PreviewPopupDelete_Click() override;
    void PreviewPopupDeleteChecked_Click();
    void mnuImageRemove_Click() { PreviewPopupDelete_Click(); }

    // Scrollbar1: value in units of 3 twips, clamped to 0..maximum.
    void setScrollValue(int value);
    void Scrollbar1_Change() { applyScroll(); }
    void Scrollbar1_Scroll() { applyScroll(); }
    // The touch buttons beside the strip: -500 / +500.
    void cmdTouchPreviewUp_Click() { setScrollValue(m_scrollValue - 500); }
    void cmdTouchPreviewDown_Click() { setScrollValue(m_scrollValue + 500); }

    // The user ticked or cleared a send mark.
    void setSendValue(int index, bool checked);

    // The viewer holds an image.
    bool viewerHoldsImage() const;

    // ---- StudyStrip ----
    int entryCount() const override { return int(m_items.size()); }
    bool entryVisible(int index) const override;
    QString entryPath(int index) const override;
    int findEntryByFileName(const QString &fileName) const override;
    void setClickedPreviewIndex(int index) override { ClickedPreviewIndex = qint16(index); }
    void setMultiOpenInProgress(bool on) override { MultiOpenInProgress = on; }
    bool entryMarked(int index) const override;
    void setEntryMarked(int index, bool marked) override { setSendValue(index, marked); }
    int shownEntry() const override;
    void setEntryArchived(int index) override;

signals:
    // The model changed; the view draws it anew.
    void changed();

private:
    struct BusyGuard;
    struct AddOptions
    {
        bool rewritePreview = false;
        bool autoCheckOriginal = true;
    };
    // image: the file as read (ExportFile sets its display properties).
    int addEntry(const QString &path, LibImage &image, const AddOptions &options);
    void placeFrameOver(int index);
    void moveBorderTo(int index);
    // read: the entry's image as just read or written (shown without reading the file again).
    void loadEntryIntoViewer(int index, const QString &file, const LibImagePtr &read = nullptr);
    // The image of the entry added last, for LoadLastImage to show (only while its file is as it
    // was when the entry was added).
    void keepForShowing(const QString &path, const LibImagePtr &image);
    LibImagePtr takeKeptImage(const QString &path);
    // The viewer's current image becomes the tools' one; returned (nullptr without one).
    LibImagePtr finishLoad(int index);
    void movePending();
    QString exportFolder() const;
    void applyScroll();
    int containerHeight() const;

    QPointer<DicomViewer> m_viewer; // DV(0); gone once the window is taken down
    std::vector<PreviewItem> m_items;
    std::unique_ptr<LibImageList> m_loadedImages; // LoadedImages: only during an addition
    struct KeptImage
    {
        QString path;
        LibImagePtr image;
        qint64 size = -1;
        QDateTime modified;
    } m_kept;
    PreviewFrame m_frame;
    int m_stripHeight = DesignStripHeight;
    int m_stripTop = 0;
    int m_scrollValue = 0;
    int m_scrollMax = 0;
    int m_largeChange = 1;
    int m_smallChange = 1;
    QString m_countText;
    int m_busy = 0;
};
