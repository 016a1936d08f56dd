#pragma once
#include "platform/libimage.h"
#include <QString>
#include <QtGlobal>
#include <functional>

// What the image import hands over to other parts of the program: image creation, the display
// state of the image on show, the thumbnail strip and the enhancement. Each is a slot that its
// owner fills when it registers (the program fills every one; tests only those they need); an
// empty slot is skipped, except CreateDicomImage, without which no picture can be imported.
struct ImportServices
{
    // --- image creation ---
    // The DICOM image of one picture file, or nullptr (the creator logs why).
    std::function<LibImagePtr(const QString &path, qint16 imageNumber, qint16 seriesNumber, const QString &studyUID,
                              const QString &seriesUID, const QString &seriesDate, const QString &seriesTime)>
        CreateDicomImage;
    // Filter level of the body-part preset read for the last image created: 0 none, 1 weak,
    // 2 medium, 3 strong.
    std::function<int()> PresetAutoFilter;

    // --- viewer ---
    // Saves the display state of the image on show into a working copy in folder and empties the
    // viewer; returns the working copy's path ("" when nothing was shown). Sets the pending move's
    // target.
    std::function<QString(const QString &folder)> SaveCurrentImage;
    // Starts the enhancement of the image on show: 0 weak, 1 medium, 2 strong.
    std::function<void(int index)> cmdImgEnhancement_Click;
    // Moves the working copy back over its stored file (the pending move of the application state).
    std::function<void(QString &source, QString &target)> MoveFile;

    // --- thumbnail strip ---
    // Writes the preview of an image just written to storedPath (stored path with ".jpg") for the
    // strip, before its row: the import makes it while the disk takes the stored file. Removed with
    // the stored file when the row cannot be written.
    std::function<void(const QString &storedPath, const LibImagePtr &image)> WritePreview;
    // Adds the stored image to the strip (writing its preview when missing) and shows it.
    // image: the image as just written to storedPath (the strip then does not read it back).
    std::function<void(const QString &storedPath, const LibImagePtr &image)> CreateThumbnailImage;
    // Adds an entry for a stored DICOM file that came in from outside: reuses a hidden last entry,
    // always rewrites the preview (stored path with ".jpg"), never ticks the send box, marks
    // "Original" images, and gives the entry the border of the displayed image. image is the file
    // as read.
    std::function<void(const QString &storedPath, const LibImagePtr &image)> AddDicomStripEntry;
    // Shows the newest strip entry in the viewer.
    std::function<void()> LoadLastImage;
    // Shows the number of strip entries in the status bar.
    std::function<void()> UpdateImageCountStatus;
    // True while a change of the strip or the viewer is under way: the scan watcher skips its tick.
    std::function<bool()> StripOrViewerBusy;
};

ImportServices &Imports();
