#pragma once
#include <QList>
#include <QMainWindow>
#include <QString>

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolBar;
class BodyPartControls;
class CropImage;
class DicomImageCreator;
class DicomViewer;
class ImageEnhancement;
class ImageInfoControls;
class LibStoreServer;
class ThumbnailStrip;

// The main window as the subsystems see it: the state they share with the window, the controls
// that more than one of them reads or fills, the subsystem objects it holds for one another, and
// the few calls they make on it. MainForm (app/)
// builds the controls, hands each subsystem the controls that are only its own when it makes
// it, runs the start-up and the shut-down and implements the calls; nothing below the
// application knows more of the window than this.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The main window of the run (the last one created), or nullptr.
    static MainWindow *instance();

    // ---- state of the window ----
    bool MainFormLoading = false; // true from the start of Form_Load until just before the first showing
    // The folder whose file system the free-space check measures (the program folder).
    QString ProgramDrive;
    // Start folder of the file dialogs.
    QString CommonDialogInitDir;
    // Title text of the image count in status panel 2.
    QString StatusImagesTitle;
    // The storage server; nullptr while none is held. Created and released by the network side.
    LibStoreServer *dcmServer = nullptr;

    // ---- controls that several subsystems read or fill ----
    QLineEdit *txtImageComment = nullptr;
    // The viewer control array DV (element 0 the main viewer).
    DicomViewer *DV[1] = {};
    QToolBar *tbXRay = nullptr;   // xray, calibrate, send
    QToolBar *tbImage = nullptr;  // left, right, zoomin, fliph, flipv, zoomout, pan, roi, magnify, roiwl, invert, reset, print
    QComboBox *cmbBodypart = nullptr;
    QListWidget *lstBodypart = nullptr;
    QAction *mnuCalibration = nullptr;

    // ---- the subsystems' objects that the window holds for one another ----
    // The strip's entries, indexes and procedures (CreateThumbnailImage, clearStudy, ...).
    ThumbnailStrip *Strip = nullptr;
    // The body-part lists and presets (cmbBodypart, lstBodypart, lblCurFilter and their commands).
    BodyPartControls *BodyParts = nullptr;
    // Image creation from pictures; keeps the preset of the last image it created.
    DicomImageCreator *ImageCreator = nullptr;
    // ShowImageInfo, SaveCurrentImage, UpdateDicomImages, RemoveShutterAttributes of the displayed image.
    ImageInfoControls *ImageInfo = nullptr;
    // cmdImgEnhancement_Click: the enhanced copy of the displayed image (menus, buttons, touch buttons).
    ImageEnhancement *Enhancement = nullptr;
    // CutROI: the crop tool's new image from the rectangle drawn.
    CropImage *Crop = nullptr;

    // ---- calls ----
    // Status bar: panel 1 progress, 2 image count, 3 "EXI: ", 4 notice line.
    virtual void SetStatusText(int panel, const QString &text) = 0;
    // The image of the X-ray toolbar's first button: "xraygray" while no patient is taken, "xray".
    virtual QString XRayButtonImage() const = 0;
    virtual void SetXRayButtonImage(const QString &imageKey) = 0;
    // The worklist (menu, general toolbar, touch panel).
    virtual void mnuWorklist_Click() = 0;
    // A toolbar's button by its key ("open", "xray", ...), or nullptr.
    static QAction *ToolbarButton(QToolBar *toolbar, const QString &key);
};
