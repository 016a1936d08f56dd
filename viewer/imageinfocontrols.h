#pragma once
#include "platform/libimage.h"
#include <QObject>
#include <QString>
#include <functional>

class MainWindow;
class QSlider;
class QToolBar;
struct SubsystemServices;
struct CurrentStudyData;

// The study of the displayed image becomes the current study; when it is another study than
// before, the series and the image counter start anew.
void TakeStudyFromImage(CurrentStudyData &study, const QString &studyUid, const QString &studyDate,
                        const QString &studyTime);

// Fills the viewer slots of the application core (SetViewerLayout).
void RegisterViewerStateServices(SubsystemServices &s);

// The main window's procedures that join the displayed image with the rest of the program:
// ShowImageInfo (the image becomes the current patient and study), SaveCurrentImage (its display
// state goes back to its stored file through a working copy), UpdateDicomImages (the same state
// into an image in memory) and RemoveShutterAttributes. The main window holds one; the controls
// stay the main window's.
class ImageInfoControls : public QObject
{
    Q_OBJECT
public:
    // The main window's controls that only it uses: the slider the viewer state moves and the
    // layout toolbar it connects.
    struct Controls
    {
        QSlider *Slider1 = nullptr;
        QToolBar *tbLayout = nullptr; // disp1, disp2, disp4
    };
    // Makes the form's DV(0) the active viewer and lets the viewer state reach Slider1 and status
    // panel 3.
    ImageInfoControls(MainWindow *form, const Controls &controls, QObject *parent = nullptr);
    ~ImageInfoControls() override;

    // Seams to the strip, the core and the acquisition side. Unset: skipped.
    // Writes the JPEG preview of the image to path (the strip's ExportFile).
    std::function<void(LibImage &image, const QString &path)> ExportFile;
    // Moves the working copy over the stored file and empties the pending move (set to MoveFile).
    std::function<void(const QString &source, const QString &target)> MoveFile;
    // The study of the displayed image becomes the current study (studyUid, date "yyyymmdd",
    // time "HHMMSS"). Set to TakeStudyFromImage on CurrentStudy().
    std::function<void(const QString &studyUid, const QString &studyDate, const QString &studyTime)> TakeStudy;
    // The secondary window's caption (only called when SecDisp is 1).
    std::function<void(const QString &caption)> SetSecondaryCaption;

    // Fills the patient rows, comment, slider, "EXI: " text, caption and current study from the
    // main viewer's current image and enters the patient into the database. Nothing when the
    // viewer is empty.
    void ShowImageInfo();

    // Writes the display state of every image of the main viewer (each pane) into it, saves each
    // as a working copy "<folder>/<stored file name>" with its preview, empties the viewer and
    // moves the working copies over the files the images were loaded from. The current image takes
    // the comment box's text, the other panes the comment each took along when another pane was
    // clicked. folder is changed to the current image's working copy, which is also the result;
    // "" when the viewer is empty or no image could be saved (logged). The moves are complete on
    // return (PendingMoveTarget is "" then), so the next load reads the new state.
    // An image whose display state, comment and attributes are as they were read (NeedsSaving
    // false) is not written again; the result is "" when no image needed writing.
    QString SaveCurrentImage(QString &folder);
    QString SaveCurrentImage(const QString &folder) { QString f = folder; return SaveCurrentImage(f); }

    // ReadPatientFields, then the comment and the display state of the pane that shows image (the
    // viewer image with the same SOP Instance UID, the current one first) into image. image
    // nullptr: the viewer's current image, handed back. Nothing is written to disk.
    void UpdateDicomImages(LibImagePtr &image);

    // True when saving would change the stored file: the image was made in memory or edited since
    // it was read, or its window (as whole numbers), edge values, rotation, flip or the comment
    // (blanks trimmed) differ from what its stored attributes show.
    static bool NeedsSaving(const LibImage &shown, const QString &comment);

    // Removes the shutter attributes (0018,1600) .. (0018,1620) from the image.
    static void RemoveShutterAttributes(LibImage &image);

    // Writes the seven display-state attributes of `shown` (window, edge, rotation, flip) and
    // the comment into target's attributes (target may be shown itself).
    static void WriteDisplayState(LibImage &target, const LibImage &shown, const QString &comment);

private:
    MainWindow *m_form;
};
