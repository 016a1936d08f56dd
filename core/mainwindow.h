#pragma once
#include <QList>
#include <QMainWindow>
#include <QString>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class BodyPartControls;
class CropImage;
class DicomImageCreator;
class DicomViewer;
class ImageEnhancement;
class ImageInfoControls;
class LibStoreServer;
class PatientListView;
class ThumbnailStrip;

// The main window as the subsystems see it: the controls whose commands they connect and whose
// contents they read and fill, the state they share with the window, the subsystem objects it
// holds for one another, and the few calls they make on it. MainForm builds the controls, runs
// the start-up and the shut-down and implements the calls; nothing below the application knows
// more of it than this.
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

    // ---- patient data ----
    PatientListView *ListView1 = nullptr; // rows 1..8 of PatientFields()
    QLineEdit *txtImageComment = nullptr;

    // ---- thumbnail strip: PicturePreview clips the strip PicturePreview1, moved by Scrollbar1 ----
    QWidget *PicturePreview = nullptr;
    QWidget *PicturePreview1 = nullptr;
    QScrollBar *Scrollbar1 = nullptr;
    QPushButton *cmdTouchPreviewUp = nullptr;
    QPushButton *cmdTouchPreviewDown = nullptr;
    QMenu *PreviewPopup = nullptr;
    // The strip's entries, indexes and procedures (CreateThumbnailImage, clearStudy, ...).
    ThumbnailStrip *Strip = nullptr;
    QAction *PreviewPopupDelete = nullptr, *PreviewPopupDeleteChecked = nullptr, *PreviewPopupCheck = nullptr,
            *PreviewPopupCheckOriginals = nullptr, *PreviewPopupUncheck = nullptr;

    // ---- viewer: the viewer control array DV (element 0 the main viewer) ----
    DicomViewer *DV[1] = {};
    QSlider *Slider1 = nullptr;

    // ---- right-hand tab control ----
    QTabWidget *SSTab1 = nullptr;
    QToolBar *tbLayout = nullptr;  // disp1, disp2, disp4
    QToolBar *tbXRay = nullptr;    // xray, calibrate, send
    QToolBar *tbImage = nullptr;   // left, right, zoomin, fliph, flipv, zoomout, pan, roi, magnify, roiwl, invert, reset, print
    QWidget *picFilter = nullptr;
    QComboBox *cmbBodypart = nullptr;
    QPushButton *cmdImgEnhancement[3] = {};
    QListWidget *lstBodypart = nullptr;
    QPushButton *cmdEditSettings = nullptr;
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
    QPushButton *cmdNewPatient = nullptr, *cmdNewStudy = nullptr, *cmdEditPatient = nullptr;
    // Query page.
    QLabel *lblPeriod = nullptr;
    QLineEdit *txtSearch[2] = {};   // 0 last-name pattern, 1 patient ID pattern
    QComboBox *cboPeriod = nullptr;
    QRadioButton *optSearchBy[2] = {}; // 0 Patient, 1 Study
    QPushButton *cmdSearch = nullptr;
    QTreeWidget *lvDatabase = nullptr; // ID, Last Name, First Name, Date
    QMenu *PopDB = nullptr;
    QAction *PopDBSet = nullptr, *PopDBImages = nullptr;

    // ---- touch-screen panel ----
    QPushButton *cmdTouchCalibrate = nullptr, *cmdTouchXRay = nullptr, *cmdTouchWkl = nullptr,
                *cmdTouchNewPat = nullptr, *cmdTouchRCCW = nullptr, *cmdTouchRCW = nullptr, *cmdTouchZoomIn = nullptr,
                *cmdTouchZoomOut = nullptr, *cmdTouchFlipHori = nullptr, *cmdTouchFlipVert = nullptr,
                *cmdTouchCrop = nullptr, *cmdTouchROIWL = nullptr, *cmdTouchMagnify = nullptr,
                *cmdTouchFilterSoft = nullptr, *cmdTouchFilterMedium = nullptr, *cmdTouchFilterStrong = nullptr,
                *cmdTouchPan = nullptr, *cmdTouchWL = nullptr, *cmdTouchFilter = nullptr,
                *cmdTouchEditSettings = nullptr;

    // ---- menus ----
    QAction *mnuFileNew = nullptr, *mnuXRay = nullptr;
    QAction *mnuImageMarkerL = nullptr, *mnuImageMarkerR = nullptr;
    QAction *mnuHoriz = nullptr, *mnuVert = nullptr, *mnuLeft = nullptr, *mnuRight = nullptr;
    QAction *mnuImageFilterWeak = nullptr, *mnuImageFilterMedium = nullptr, *mnuImageFilterStrong = nullptr;
    QAction *mnuInvert = nullptr, *mnuFit = nullptr, *mnuMag = nullptr, *mnuROI = nullptr, *mnuROIWL = nullptr,
            *mnuImageRemove = nullptr;
    QAction *mnuZoom50 = nullptr, *mnuZoom100 = nullptr, *mnuZoom150 = nullptr, *mnuZoom200 = nullptr,
            *mnuZoomCustom = nullptr;
    QAction *mnuCalibration = nullptr, *mnuGainCalibration = nullptr, *mnuSelectFrameRate = nullptr;
    QMenu *mnuVarianMode = nullptr;
    // The panel-mode entries of mnuVarianMode; element 0 exists from the start.
    QList<QAction *> mnuVarianModeSelect;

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
