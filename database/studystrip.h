#pragma once
#include <QString>
#include <memory>

class LibImage;

// What the other windows use of the thumbnail strip of the current study: adding an image,
// finding an entry by its file and removing it, the send marks and the archived mark. The strip
// of the main window (ThumbnailStrip) implements it.
class StudyStrip
{
public:
    virtual ~StudyStrip() = default;

    // Entries are 1 .. entryCount() - 1 in the order added (0 is the hidden template); a removed
    // entry stays, hidden.
    virtual int entryCount() const = 0;
    virtual bool entryVisible(int index) const = 0;
    // Full path of the entry's stored ".dcm" file.
    virtual QString entryPath(int index) const = 0;

    // Adds the stored image at path to the strip (and, as a rule, shows it). A missing file is
    // reported to the user there.
    virtual void CreateThumbnailImage(const QString &path) = 0;
    // The same for an image this program has just written to path: image is what was written, so
    // the strip takes it as it is instead of reading the file back.
    virtual void CreateThumbnailImage(const QString &path, const std::shared_ptr<LibImage> &image)
    {
        (void)image;
        CreateThumbnailImage(path);
    }
    // Index (1..) of the first visible entry whose file has this name (the whole file name, e.g.
    // "<uid>.dcm", compared without regard to case); 0 when there is none.
    virtual int findEntryByFileName(const QString &fileName) const = 0;
    // Removes the entry at ClickedPreviewIndex from the strip (and from the viewer when shown).
    virtual void setClickedPreviewIndex(int index) = 0;
    virtual void PreviewPopupDelete_Click() = 0;
    // While set, a newly added image reaches the viewer only when the viewer is empty.
    virtual void setMultiOpenInProgress(bool on) = 0;

    // The send mark of a visible entry (false for a hidden one or one out of range).
    virtual bool entryMarked(int) const { return false; }
    virtual void setEntryMarked(int, bool) {}
    // The entry whose image the main viewer shows; 0 when it shows none.
    virtual int shownEntry() const { return 0; }
    // The entry's image reached a storage destination: it gets the archived mark, and the frame
    // turns green when it lies over that entry.
    virtual void setEntryArchived(int) {}

    // The strip in use; nullptr while none is built.
    static StudyStrip *current();
    static void setCurrent(StudyStrip *strip);
};
