#pragma once
#include <QList>
#include "core/mainwindow.h"
#include <QRect>
#include <memory>
#include <QString>

class QAction;
class QCheckBox;
class BodyPartControls;
class DicomImageCreator;
class ImageInfoControls;
class ImageEnhancement;
class ScaleCopy;
class CropImage;
class ViewerCommands;
class ThumbnailStrip;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class LibStoreServer;
class PatientListView;
class DicomViewer;

// The main window. Its controls carry the names the rest of the program uses; the subsystems
// read and fill them. Captions are the design-time texts until InitFormControls sets the
// language texts.
class PatientSearchPanel;
class ImageSender;
class SendHost;
class FileExport;

class MainForm : public MainWindow
{
    Q_OBJECT
public:
    explicit MainForm(QWidget *parent = nullptr);
    ~MainForm() override;

    // The main window of the run (the last one created), or nullptr.
    static MainForm *instance();

    // ---- patient data ----
    PatientListView *ListView1 = nullptr; // rows 1..8 of PatientFields()

    // ---- thumbnail strip: PicturePreview clips the strip PicturePreview1, moved by Scrollbar1 ----
    QWidget *PicturePreview = nullptr;
    QWidget *PicturePreview1 = nullptr;
    QScrollBar *Scrollbar1 = nullptr;
    QPushButton *cmdTouchPreviewUp = nullptr;
    QPushButton *cmdTouchPreviewDown = nullptr;
    QMenu *PreviewPopup = nullptr;
    QAction *PreviewPopupDelete = nullptr, *PreviewPopupDeleteChecked = nullptr, *PreviewPopupCheck = nullptr,
            *PreviewPopupCheckOriginals = nullptr, *PreviewPopupUncheck = nullptr;

    // ---- viewer: the viewer control array DV (element 0 the main viewer) fills viewerHost ----
    QWidget *viewerHost = nullptr;
    QSlider *Slider1 = nullptr;

    // ---- right-hand tab control ----
    QTabWidget *SSTab1 = nullptr;
    QGroupBox *frmGeneral = nullptr, *frmLayout = nullptr, *frmXRay = nullptr, *frmImage = nullptr;
    QToolBar *tbGeneral = nullptr; // open, worklist, exit
    QToolBar *tbLayout = nullptr;  // disp1, disp2, disp4
    QWidget *picDefault = nullptr; // default button panel
    QWidget *picTools = nullptr;
    QWidget *picFilter = nullptr;
    QLabel *lblBodypart = nullptr;
    QLabel *lblImageEnhancement = nullptr;
    QPushButton *cmdImgEnhancement[3] = {};
    QLabel *lblFilter = nullptr;
    QLabel *lblCurFilter = nullptr;
    QPushButton *cmdApply = nullptr, *cmdEditSettings = nullptr;
    QPushButton *cmdListUp = nullptr, *cmdListDown = nullptr; // step through the body parts
    QCheckBox *LUTState = nullptr;                            // toggles a flag nothing reads
    // CopyImageWithScale and mnuZoomCustom_Click: the copy with a scale bar (menu mnuZoom).
    ScaleCopy *ScaleCopies = nullptr;
    // The image commands: Image menu, tbImage, the main viewer's mouse events and wheel zoom.
    ViewerCommands *ImageCommands = nullptr;
    // SendImage, StartTransfer: sending to the storage destinations, on the strip and viewer.
    std::unique_ptr<SendHost> Sending;
    ImageSender *Sender = nullptr;
    // File > Export: DICOM file and e-mail export.
    FileExport *Exporter = nullptr;
    QPushButton *cmdNewPatient = nullptr, *cmdNewStudy = nullptr, *cmdEditPatient = nullptr;
    QPushButton *cmdRefresh = nullptr, *Command2 = nullptr;
    // Query page.
    QLabel *lblOwnerName = nullptr, *lblPatientID = nullptr, *lblPeriod = nullptr, *lblSearchBy = nullptr;
    QLineEdit *txtSearch[2] = {};   // 0 last-name pattern, 1 patient ID pattern
    QComboBox *cboPeriod = nullptr;
    QRadioButton *optSearchBy[2] = {}; // 0 Patient, 1 Study
    QPushButton *cmdSearch = nullptr;
    QTreeWidget *lvDatabase = nullptr; // ID, Last Name, First Name, Date
    QMenu *PopDB = nullptr;
    PatientSearchPanel *searchPanel = nullptr; // the handlers of the search panel
    QAction *PopDBSet = nullptr, *PopDBImages = nullptr;

    // ---- touch-screen panel ----
    QWidget *picTouch = nullptr;
    QPushButton *cmdTouchExit = nullptr, *cmdTouchCalibrate = nullptr, *cmdTouchXRay = nullptr, *cmdTouchWkl = nullptr,
                *cmdTouchNewPat = nullptr, *cmdTouchRCCW = nullptr, *cmdTouchRCW = nullptr, *cmdTouchZoomIn = nullptr,
                *cmdTouchZoomOut = nullptr, *cmdTouchFlipHori = nullptr, *cmdTouchFlipVert = nullptr,
                *cmdTouchCrop = nullptr, *cmdTouchROIWL = nullptr, *cmdTouchMagnify = nullptr, *cmdTouchSend = nullptr,
                *cmdTouchReset = nullptr, *cmdTouchFilterSoft = nullptr, *cmdTouchFilterMedium = nullptr,
                *cmdTouchFilterStrong = nullptr, *cmdTouchPan = nullptr, *cmdTouchWL = nullptr,
                *cmdTouchFilter = nullptr, *cmdTouchFilterOK = nullptr, *cmdTouchEditSettings = nullptr,
                *cmdTouchSetWL = nullptr;

    // ---- menus (a sub-menu's caption is its menuAction(), which carries the same object name) ----
    QMenu *mnuFile = nullptr;
    QAction *mnuFileNew = nullptr, *mnuFileOpen = nullptr, *mnuFileSend = nullptr, *mnuXRay = nullptr, *mnuExit = nullptr;
    QMenu *mnuFileExport = nullptr;
    QAction *mnuFileExportDicom = nullptr, *mnuFileExportEmail = nullptr;
    QMenu *mnuImage = nullptr;
    QMenu *mnuImageMarker = nullptr;
    QAction *mnuImageMarkerL = nullptr, *mnuImageMarkerR = nullptr;
    QMenu *mnuImageOrientation = nullptr;
    QAction *mnuHoriz = nullptr, *mnuVert = nullptr, *mnuLeft = nullptr, *mnuRight = nullptr;
    QMenu *mnuImageFilter = nullptr;
    QAction *mnuImageFilterWeak = nullptr, *mnuImageFilterMedium = nullptr, *mnuImageFilterStrong = nullptr;
    QAction *mnuInvert = nullptr, *mnuFit = nullptr, *mnuMag = nullptr, *mnuROI = nullptr, *mnuROIWL = nullptr,
            *mnuImageRemove = nullptr;
    QMenu *mnuZoom = nullptr;
    QAction *mnuZoom50 = nullptr, *mnuZoom100 = nullptr, *mnuZoom150 = nullptr, *mnuZoom200 = nullptr,
            *mnuZoomCustom = nullptr;
    QMenu *mnuView = nullptr;
    QAction *mnuViewCleanUp = nullptr, *mnuViewRcvStatus = nullptr, *mnuOptions = nullptr, *mnuWorklist = nullptr;
    QMenu *mnuVarian = nullptr;
    QAction *mnuGainCalibration = nullptr, *mnuSelectFrameRate = nullptr;
    QMenu *mnuVarianMode = nullptr;
    // The panel-mode entries of mnuVarianMode; element 0 exists from the start.
    QList<QAction *> mnuVarianModeSelect;
    QMenu *mnuInfo = nullptr;
    QAction *mnuInfoAbout = nullptr, *mnuHelp = nullptr;

    // ---- status bar: panel 1 progress, 2 image count, 3 "EXI: ", 4 notice line ----
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel(int panel) const; // 1..4, else nullptr
    QString StatusText(int panel) const;
    void SetStatusText(int panel, const QString &text) override;
    // ---- the scan-directory watcher's timer: 250 ms, ticking from the moment the window exists ----
    QTimer *Timer1 = nullptr;
    // How long the window must stay still before its new placement is stored.
    static constexpr int kPlacementSettleMs = 400;

    // Every icon button of the window takes its caption (in the chosen language) as its tooltip;
    // toolbar buttons do so by themselves. Runs after the captions are set.
    void SetButtonToolTips();
    // The side panel takes the width its captions need in the chosen language (at least the
    // design width), so that no tab, tool or caption is cut. Runs after the captions are set.
    void FitSidePanel();
    // The image of the X-ray toolbar's first button: "xraygray" while no patient is taken, "xray".
    QString XRayButtonImage() const override;
    void SetXRayButtonImage(const QString &imageKey) override;
    // Any menu entry or sub-menu caption by its name, or nullptr.
    QAction *MenuEntry(const QString &name) const;

    // Load handler: the start-up steps in their order; shows the window. Runs once.
    void Form_Load();

    // ---- frame and shut-down (mainformframe.cpp) ----
    // Every size change that does not minimise the window: stores the placement while the window
    // is normal ("Maximized" only while it is maximized). The controls follow through their layouts.
    void Form_Resize();
    // The query before the main window closes. unloadMode 0: the user's close box or system menu,
    // which runs the shut-down; any other value: the close came from the program. Stores left and
    // top of the normal placement and closes the panel link. cancel is never set.
    void Form_QueryUnload(qint16 &cancel, qint16 unloadMode);
    // The user's session ends (logoff, system shut-down): the displayed image is saved with its
    // display state like at exit and the placement is stored; with closing (the application
    // quits) the panel link is closed too. Nothing once the shut-down has started.
    void SaveStateAtSessionEnd(bool closing);
    // SIGTERM, SIGINT or SIGHUP: the normal shut-down, without the questions it may ask (no one
    // is there to answer them at a session's end).
    void EndOnSignal(int signalNumber);
    // The window's placement in its normal state, whatever state it is in now.
    QRect LastNormalGeometry() const;
    // True from the start of the shut-down.
    bool ShuttingDown() const { return m_exiting; }

public slots:
    void Timer1_Timer();
    // The shut-down: File > Exit, the toolbar's and the touch panel's exit and the close box. It
    // ends the event loops of the application (nested ones too) once every window is unloaded.
    void mnuExit_Click();
    void cmdTouchExit_Click() { mnuExit_Click(); }
    void tbGeneral_ButtonClick(QAction *button);
    // The worklist (menu, general toolbar, touch panel): the window when the worklist node is
    // complete or the local GDT worklist is on, else message 5.
    void mnuWorklist_Click() override;
    void mnuFileOpen_Click();
    void mnuHelp_Click();
    void mnuInfoAbout_Click();
    void mnuViewRcvStatus_Click();
    void mnuOptions_Click(); // the options dialog (optionform.cpp)
    void mnuViewCleanUp_Click();
    void cmbBodypart_Click();
    void lstBodypart_Click();
    void cmdRefresh_Click() {}
    void Command2_Click() {}

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    QWidget *buildStrip();
    QWidget *buildViewerArea();
    QWidget *buildTabs();
    QWidget *buildTouchPanel();
    void buildStatusBar();
    void loadBodyparts();
    void startStorageServer();
    void restorePlacement();
    void storePlacement();
    // A move, resize or state change: the placement is stored once the window has been still
    // for a moment (or at the close), not at every event of a drag.
    void placementChanged();
    void storeLeftTop();
    void saveDisplayedImage();
    void unloadWindows();
    QList<QLabel *> m_statusPanels;
    QRect m_lastNormalGeometry;
    QTimer *m_placementTimer = nullptr;
    bool m_restoreMaximized = true;
    bool m_exiting = false;
    bool m_unattendedExit = false;
};
