/*
 * Builds the main window in code, hands its controls to the helper objects that carry out the
 * commands, and runs the start-up. The constructor makes the menus, the status bar and the three
 * columns first and the helpers after them, because these receive pointers to finished controls.
 * Form_Load() then reads the settings, prepares files and folders, sets up the viewer, the storage
 * server and the panel, and shows the window. Steps done elsewhere go through Services(), whose
 * entries may be empty and are tested before the call. MainFormLoading is true during the
 * start-up, and m_exiting keeps Timer1 from starting again.
 */
#include "mainform.h"
#include "platform/namedcontrols.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/panelstate.h"
#include "database/patientlistview.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "core/language.h"
#include "acquisition/dicomimagecreator.h"
#include "acquisition/panelcontrols.h"
#include "viewer/bodypartcontrols.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/cropimage.h"
#include "viewer/imageenhancement.h"
#include "viewer/scalecopy.h"
#include "viewer/viewerpanels.h"
#include "viewer/viewercommands.h"
#include "database/thumbnailstrip.h"
#include "database/thumbnailstripview.h"
#include "database/currentpatient.h"
#include "database/messageboxes.h"
#include "database/patientcontrols.h"
#include "database/patientsearchpanel.h"
#include "network/fileexport.h"
#include "network/imagesender.h"
#include "platform/dicomviewer.h"
#include "core/shutdownsignals.h"
#include "platform/programfolder.h"
#include "platform/programicons.h"
#include "platform/settingsstore.h"
#include "platform/textcodec.h"
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QSessionManager>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The window that instance() returns. The constructor sets it first, so code called during
// construction can already reach the window. main() tests it for null to decide whether a signal
// ends the start.
MainForm *g_instance = nullptr;
// The source given with the log entries of Form_Load() and of startStorageServer(), which it
// calls.
const char *kSource = "MainForm Form_Load";

// Adds an entry that the menu owns. The name becomes the object name, the text by which
// MenuEntry() finds the entry, so renaming one here also means changing the places that look it
// up.
QAction *addEntry(QMenu *menu, const char *name, const char *caption)
{
    QAction *a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// The menu and the action that opens it get the same name. MenuEntry() searches actions only, so
// without the second name a sub-menu's entry could not be found, for instance to grey or rename
// it.
QMenu *addSubMenu(QMenu *parent, const char *name, const char *caption)
{
    QMenu *m = parent->addMenu(QString::fromUtf8(caption));
    m->setObjectName(QString::fromLatin1(name));
    m->menuAction()->setObjectName(QString::fromLatin1(name));
    return m;
}

using NamedControls::button;

using NamedControls::label;

// Makes one action for each key and caption pair, in the order given. The key is kept twice: as
// the object name, for searches by name, and as the property "key", from which toolbarGrid() forms
// the names of its buttons.
QToolBar *toolbar(const char *name, const QList<QPair<const char *, const char *>> &buttons, QWidget *parent)
{
    auto *tb = new QToolBar(parent);
    tb->setObjectName(QString::fromLatin1(name));
    tb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tb->setIconSize(QSize(24, 24));
    tb->setMovable(false);
    for (const auto &[key, caption] : buttons) {
        QAction *a = tb->addAction(QString::fromUtf8(caption));
        a->setObjectName(QString::fromLatin1(key));
        a->setProperty("key", QString::fromLatin1(key));
        // Each button shows the drawing named after its key; its tooltip is its caption.
        a->setIcon(ProgramIcons::icon(QString::fromLatin1(key)));
    }
    return tb;
}

// The buttons of a toolbar laid out in rows of `columns`, for a toolbar too long for one row of
// the side panel. The toolbar keeps the actions (and stays the one that reports their clicks);
// each button of the grid triggers its action.
QGridLayout *toolbarGrid(QToolBar *tb, int columns, QWidget *parent)
{
    // The grid has no parent yet; the caller has to add it to a layout, which then takes it over.
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    int i = 0;
    for (QAction *a : tb->actions()) {
        auto *b = new QToolButton(parent);
        // The name joins toolbar and key, for example "tbImage_left", so a grid button never
        // shares the name of the action it stands for.
        b->setObjectName(tb->objectName() + QLatin1Char('_') + a->property("key").toString());
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(tb->iconSize());
        b->setAutoRaise(true);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The default action gives the button its text, icon, tooltip and enabled state and is
        // triggered by its click. Later changes to the action therefore show on the button without
        // further code.
        b->setDefaultAction(a);
        // Fills row by row: with three columns the eighth action (i = 7) goes to row 2, column 1,
        // both counted from 0.
        grid->addWidget(b, i / columns, i % columns);
        ++i;
    }
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    // Hidden, since each tool would otherwise show twice; a hidden toolbar still owns its actions
    // and still emits actionTriggered.
    tb->hide();
    return grid;
}

} // namespace

MainForm *MainForm::instance() { return g_instance; }

// The order of the steps matters. The argument lists of the helpers take the control pointers as
// they are at that moment, so a control made after its helper would arrive there as null. The
// three build functions for the columns therefore run before the first helper, and buildTabs()
// also makes the touch panel's buttons.
MainForm::MainForm(QWidget *parent) : MainWindow(parent)
{
    g_instance = this;
    setObjectName("MainForm");
    resize(1280, 900);

    buildMenus();
    buildStatusBar();

    auto *central = new QWidget(this);
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(4, 4, 4, 4);
    // Left to right: thumbnails, viewer, tabs. Only the viewer has a stretch factor, so it takes
    // the width gained when the window grows.
    row->addWidget(buildStrip());
    row->addWidget(buildViewerArea(), 1);
    row->addWidget(buildTabs());
    setCentralWidget(central);
    searchPanel = new PatientSearchPanel(*this, {.lvDatabase = lvDatabase,
                                                 .cmdSearch = cmdSearch,
                                                 .optSearchBy = {optSearchBy[0], optSearchBy[1]},
                                                 .txtSearch = {txtSearch[0], txtSearch[1]},
                                                 .cboPeriod = cboPeriod,
                                                 .lblPeriod = lblPeriod,
                                                 .PopDB = PopDB,
                                                 .PopDBImages = PopDBImages});
    // The patient commands, caption and X-ray button follow the current patient.
    new PatientControls(*this, {.cmdNewPatient = cmdNewPatient,
                                .cmdTouchNewPat = cmdTouchNewPat,
                                .cmdEditPatient = cmdEditPatient,
                                .ListView1 = ListView1,
                                .PopDBSet = PopDBSet,
                                .lvDatabase = lvDatabase,
                                .SSTab1 = SSTab1});
    // The panel commands: X-ray, calibration, modes, frame rate.
    new PanelControls(*this, {.mnuXRay = mnuXRay,
                              .mnuGainCalibration = mnuGainCalibration,
                              .mnuSelectFrameRate = mnuSelectFrameRate,
                              .cmdTouchXRay = cmdTouchXRay,
                              .cmdTouchCalibrate = cmdTouchCalibrate,
                              .mnuVarianMode = mnuVarianMode,
                              .mnuVarianModeSelect = &mnuVarianModeSelect});

    // The body-part controls; the viewer side fills in the image seams when it is built.
    BodyParts = new BodyPartControls(cmbBodypart, lstBodypart, lblCurFilter, this);
    // The lambda reads the flag when it is called, not now, so the body-part controls notice when
    // Form_Load() sets it and clears it again.
    BodyParts->IsLoading = [this] { return MainFormLoading; };
    cmbBodypart->installEventFilter(BodyParts); // cmbBodypart_KeyPress: chosen from its list only
    connect(cmdListUp, &QPushButton::clicked, BodyParts, &BodyPartControls::cmdListUp_Click);
    connect(cmdListDown, &QPushButton::clicked, BodyParts, &BodyPartControls::cmdListDown_Click);
    connect(cmdApply, &QPushButton::clicked, BodyParts, &BodyPartControls::cmdApply_Click);
    connect(cmdTouchFilterOK, &QPushButton::clicked, BodyParts, &BodyPartControls::cmdTouchFilterOK_Click);
    connect(cmdTouchReset, &QPushButton::clicked, BodyParts, &BodyPartControls::cmdTouchReset_Click);
    connect(LUTState, &QCheckBox::clicked, BodyParts, &BodyPartControls::LUTState_Click);
    // Made without a parent, so the destructor deletes it. Its GetWindowOffset callback reaches
    // through this window to BodyParts, which therefore has to be there whenever the creator asks
    // for the offset.
    ImageCreator = new DicomImageCreator;
    ImageCreator->GetWindowOffset = [this] { return BodyParts->GetWindowOffset(); };
    ImageInfo = new ImageInfoControls(this, {.Slider1 = Slider1, .tbLayout = tbLayout}, this);
    Enhancement = new ImageEnhancement(this,
                                       {.mnuImageFilterWeak = mnuImageFilterWeak,
                                        .mnuImageFilterMedium = mnuImageFilterMedium,
                                        .mnuImageFilterStrong = mnuImageFilterStrong,
                                        .cmdImgEnhancement = {cmdImgEnhancement[0], cmdImgEnhancement[1], cmdImgEnhancement[2]},
                                        .cmdTouchFilterSoft = cmdTouchFilterSoft,
                                        .cmdTouchFilterMedium = cmdTouchFilterMedium,
                                        .cmdTouchFilterStrong = cmdTouchFilterStrong},
                                       this);
    ScaleCopies = new ScaleCopy(this,
                                {.mnuZoom50 = mnuZoom50,
                                 .mnuZoom100 = mnuZoom100,
                                 .mnuZoom150 = mnuZoom150,
                                 .mnuZoom200 = mnuZoom200,
                                 .mnuZoomCustom = mnuZoomCustom},
                                this);
    Crop = new CropImage(this, this);
    Strip = ThumbnailStripView::attach(*this, {.PicturePreview = PicturePreview,
                                               .PicturePreview1 = PicturePreview1,
                                               .Scrollbar1 = Scrollbar1,
                                               .cmdTouchPreviewUp = cmdTouchPreviewUp,
                                               .cmdTouchPreviewDown = cmdTouchPreviewDown,
                                               .cmdNewStudy = cmdNewStudy,
                                               .mnuFileNew = mnuFileNew,
                                               .mnuImageRemove = mnuImageRemove,
                                               .PreviewPopup = PreviewPopup,
                                               .PreviewPopupDelete = PreviewPopupDelete,
                                               .PreviewPopupDeleteChecked = PreviewPopupDeleteChecked,
                                               .PreviewPopupCheck = PreviewPopupCheck,
                                               .PreviewPopupCheckOriginals = PreviewPopupCheckOriginals,
                                               .PreviewPopupUncheck = PreviewPopupUncheck});
    // Made before Sender, which is built on the object it points to.
    Sending = MakeMainFormSendHost(*this);
    Sender = new ImageSender(*Sending, this);
    connect(mnuFileSend, &QAction::triggered, Sender, &ImageSender::mnuFileSend_Click);
    // The menu entry has a slot of its own; the toolbar button and the touch button share
    // SendFromViewerCommand. The toolbar lookup goes by key and may give null, in which case that
    // connection is left out.
    if (QAction *send = ToolbarButton(tbXRay, "send"))
        connect(send, &QAction::triggered, Sender, &ImageSender::SendFromViewerCommand);
    connect(cmdTouchSend, &QPushButton::clicked, Sender, &ImageSender::SendFromViewerCommand);
    // Touch panel, window/level pad, histogram, secondary display and presets dialog.
    AttachViewerPanels(*this, {.cmdTouchCrop = cmdTouchCrop,
                               .cmdTouchMagnify = cmdTouchMagnify,
                               .cmdTouchROIWL = cmdTouchROIWL,
                               .cmdTouchPan = cmdTouchPan,
                               .cmdTouchWL = cmdTouchWL,
                               .cmdTouchFlipHori = cmdTouchFlipHori,
                               .cmdTouchFlipVert = cmdTouchFlipVert,
                               .cmdTouchRCCW = cmdTouchRCCW,
                               .cmdTouchRCW = cmdTouchRCW,
                               .cmdTouchZoomIn = cmdTouchZoomIn,
                               .cmdTouchZoomOut = cmdTouchZoomOut,
                               .cmdTouchFilter = cmdTouchFilter,
                               .cmdTouchEditSettings = cmdTouchEditSettings,
                               .cmdTouchWkl = cmdTouchWkl,
                               .picFilter = picFilter},
                       cmdEditSettings);
    // Works on the first viewer pane, which buildViewerArea() made above.
    Exporter = new FileExport(this, DV[0], this);
    connect(mnuFileExportDicom, &QAction::triggered, Exporter, &FileExport::mnuFileExportDicom_Click);
    connect(mnuFileExportEmail, &QAction::triggered, Exporter, &FileExport::mnuFileExportEmail_Click);
    // The image commands; they also serve the touch panel and the secondary display.
    ImageCommands = new ViewerCommands(*this, {.mnuFit = mnuFit,
                                               .mnuHoriz = mnuHoriz,
                                               .mnuVert = mnuVert,
                                               .mnuLeft = mnuLeft,
                                               .mnuRight = mnuRight,
                                               .mnuInvert = mnuInvert,
                                               .mnuMag = mnuMag,
                                               .mnuROI = mnuROI,
                                               .mnuROIWL = mnuROIWL,
                                               .mnuImageMarkerL = mnuImageMarkerL,
                                               .mnuImageMarkerR = mnuImageMarkerR});

    // Collects a run of moves and resizes into one write: each start of the timer while it is
    // running begins the wait again, so storePlacement() is called once kPlacementSettleMs have
    // passed without a new start.
    m_placementTimer = new QTimer(this);
    m_placementTimer->setSingleShot(true);
    m_placementTimer->setInterval(kPlacementSettleMs);
    connect(m_placementTimer, &QTimer::timeout, this, &MainForm::storePlacement);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // The time between the end of one tick's work and the next tick, since Timer1_Timer() stops
    // the timer while it works. Ticks need a running event loop, but a modal dialog opened during
    // Form_Load() has one too, so a tick can come before the start-up is finished.
    Timer1->setInterval(250);
    connect(Timer1, &QTimer::timeout, this, &MainForm::Timer1_Timer);
    Timer1->start();

    // Queued, so EndOnSignal() runs from the event loop and not in the middle of whatever emitted
    // the signal. The connection made in main() does nothing once this window exists.
    connect(&ShutdownSignals::instance(), &ShutdownSignals::shutdownRequested, this, &MainForm::EndOnSignal,
            Qt::QueuedConnection);

    // Logoff and system shut-down: the image on show keeps its display state.
    if (qApp) {
        // Both signals can come in one run: the session manager's request while the program still
        // works, and aboutToQuit as the event loop ends. The argument tells
        // SaveStateAtSessionEnd() which of the two it was, false for the request and true for the
        // end. With this as context, the connections go when the window goes.
        connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { SaveStateAtSessionEnd(false); });
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { SaveStateAtSessionEnd(true); });
    }
}

// The body runs before the base classes delete the window's child objects, so ImageCreator is gone
// before the controls its callback uses. The instance pointer is cleared only if it still means
// this window; one made later keeps its entry.
MainForm::~MainForm()
{
    delete ImageCreator;
    if (g_instance == this)
        g_instance = nullptr;
}

// Creates the menu bar and the two context menus with English captions. Entries handled by the
// window itself are connected here. Others, such as mnuFileSend and mnuFileExportDicom, are
// connected in the constructor, once the object that handles them exists.
void MainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    mnuFile = bar->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    mnuFile->menuAction()->setObjectName("mnuFile");
    mnuFileNew = addEntry(mnuFile, "mnuFileNew", "&New Study");
    mnuFileOpen = addEntry(mnuFile, "mnuFileOpen", "&Open ...");
    connect(mnuFileOpen, &QAction::triggered, this, &MainForm::mnuFileOpen_Click);
    mnuFileExport = addSubMenu(mnuFile, "mnuFileExport", "&Export");
    mnuFileExportDicom = addEntry(mnuFileExport, "mnuFileExportDicom", "DICOM ...");
    mnuFileExportEmail = addEntry(mnuFileExport, "mnuFileExportEmail", "E-Mail ...");
    mnuFileSend = addEntry(mnuFile, "mnuFileSend", "Send Image");
    mnuXRay = addEntry(mnuFile, "mnuXRay", "X-Ray ...");
    mnuFile->addSeparator();
    mnuExit = addEntry(mnuFile, "mnuExit", "E&xit");
    connect(mnuExit, &QAction::triggered, this, &MainForm::mnuExit_Click);

    mnuImage = bar->addMenu("&Image");
    mnuImage->setObjectName("mnuImage");
    mnuImage->menuAction()->setObjectName("mnuImage");
    mnuImageMarker = addSubMenu(mnuImage, "mnuImageMarker", "Insert Marker");
    mnuImageMarkerL = addEntry(mnuImageMarker, "mnuImageMarkerL", "L");
    mnuImageMarkerR = addEntry(mnuImageMarker, "mnuImageMarkerR", "R");
    mnuImageOrientation = addSubMenu(mnuImage, "mnuImageOrientation", "Orientation");
    mnuHoriz = addEntry(mnuImageOrientation, "mnuHoriz", "Flip Horizontal");
    mnuVert = addEntry(mnuImageOrientation, "mnuVert", "Flip Vertical");
    mnuLeft = addEntry(mnuImageOrientation, "mnuLeft", "Rotate Left");
    mnuRight = addEntry(mnuImageOrientation, "mnuRight", "Rotate Right");
    mnuImageFilter = addSubMenu(mnuImage, "mnuImageFilter", "Filter");
    mnuImageFilterWeak = addEntry(mnuImageFilter, "mnuImageFilterWeak", "Weak");
    mnuImageFilterMedium = addEntry(mnuImageFilter, "mnuImageFilterMedium", "Medium");
    mnuImageFilterStrong = addEntry(mnuImageFilter, "mnuImageFilterStrong", "Strong");
    mnuInvert = addEntry(mnuImage, "mnuInvert", "Invert");
    mnuFit = addEntry(mnuImage, "mnuFit", "Fit on screen");
    mnuMag = addEntry(mnuImage, "mnuMag", "Magnify");
    mnuROI = addEntry(mnuImage, "mnuROI", "Crop");
    mnuROIWL = addEntry(mnuImage, "mnuROIWL", "ROI W/L");
    mnuZoom = addSubMenu(mnuImage, "mnuZoom", "Copy image with scal");
    mnuZoom50 = addEntry(mnuZoom, "mnuZoom50", "50 mm");
    mnuZoom100 = addEntry(mnuZoom, "mnuZoom100", "100 mm");
    mnuZoom150 = addEntry(mnuZoom, "mnuZoom150", "150 mm");
    mnuZoom200 = addEntry(mnuZoom, "mnuZoom200", "200 mm");
    mnuZoomCustom = addEntry(mnuZoom, "mnuZoomCustom", "Custom...");
    mnuImage->addSeparator();
    mnuImageRemove = addEntry(mnuImage, "mnuImageRemove", "Remove");

    mnuView = bar->addMenu("&View");
    mnuView->setObjectName("mnuView");
    mnuView->menuAction()->setObjectName("mnuView");
    mnuViewCleanUp = addEntry(mnuView, "mnuViewCleanUp", "CleanUp Wizard ...");
    mnuViewRcvStatus = addEntry(mnuView, "mnuViewRcvStatus", "DICOM.Store Status ...");
    connect(mnuViewRcvStatus, &QAction::triggered, this, &MainForm::mnuViewRcvStatus_Click);
    connect(mnuViewCleanUp, &QAction::triggered, this, &MainForm::mnuViewCleanUp_Click);
    mnuWorklist = addEntry(mnuView, "mnuWorklist", "Worklist...");
    connect(mnuWorklist, &QAction::triggered, this, &MainForm::mnuWorklist_Click);
    mnuView->addSeparator();
    mnuOptions = addEntry(mnuView, "mnuOptions", "Options...");
    connect(mnuOptions, &QAction::triggered, this, &MainForm::mnuOptions_Click);

    mnuVarian = bar->addMenu("V&arian");
    mnuVarian->setObjectName("mnuVarian");
    mnuVarian->menuAction()->setObjectName("mnuVarian");
    mnuCalibration = addEntry(mnuVarian, "mnuCalibration", "Offset Calibration ...");
    mnuVarianMode = addSubMenu(mnuVarian, "mnuVarianMode", "Select mode");
    // The first element is a placeholder that keeps the list from being empty. PanelControls gets
    // the address of the list and not a copy, so it also sees entries that are added after the
    // constructor.
    mnuVarianModeSelect.append(addEntry(mnuVarianMode, "mnuVarianModeSelect", "[will added from the program]"));
    // Hidden and greyed until the panel's mode folders fill the sub-menu (never, without a panel).
    mnuVarianModeSelect[0]->setVisible(false);
    mnuVarianMode->menuAction()->setEnabled(false);
    mnuGainCalibration = addEntry(mnuVarian, "mnuGainCalibration", "Gain Calibration ...");
    mnuGainCalibration->setVisible(false);
    mnuSelectFrameRate = addEntry(mnuVarian, "mnuSelectFrameRate", "Select framerate for current mode...");

    mnuInfo = bar->addMenu("&?");
    mnuInfo->setObjectName("mnuInfo");
    mnuInfo->menuAction()->setObjectName("mnuInfo");
    mnuHelp = addEntry(mnuInfo, "mnuHelp", "Help");
    connect(mnuHelp, &QAction::triggered, this, &MainForm::mnuHelp_Click);
    mnuInfoAbout = addEntry(mnuInfo, "mnuInfoAbout", "About...");
    connect(mnuInfoAbout, &QAction::triggered, this, &MainForm::mnuInfoAbout_Click);

    // Context menus: the thumbnail strip and the search list.
    PreviewPopup = new QMenu(this);
    // The context menus belong to the window and not to the menu bar, so they appear only when
    // something pops them up.
    PreviewPopup->setObjectName("PreviewPopup");
    PreviewPopupDelete = addEntry(PreviewPopup, "PreviewPopupDelete", "Remove Selected");
    PreviewPopupDeleteChecked = addEntry(PreviewPopup, "PreviewPopupDeleteChecked", "Remove Checked");
    // A separator is an action too; its name lets MenuEntry() find it like the entries around it.
    PreviewPopup->addSeparator()->setObjectName("PreviewPopupSep");
    PreviewPopupCheck = addEntry(PreviewPopup, "PreviewPopupCheck", "Check all");
    PreviewPopupCheckOriginals = addEntry(PreviewPopup, "PreviewPopupCheckOriginals", "Check originals");
    PreviewPopupUncheck = addEntry(PreviewPopup, "PreviewPopupUncheck", "Uncheck all");

    PopDB = new QMenu(this);
    PopDB->setObjectName("PopDB");
    PopDBSet = addEntry(PopDB, "PopDBSet", "Set as patient data");
    PopDBImages = addEntry(PopDB, "PopDBImages", "Open image list");
}

void MainForm::buildStatusBar()
{
    StatusBar1 = statusBar();
    StatusBar1->setObjectName("StatusBar1");
    for (int i = 1; i <= 4; ++i) {
        auto *panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("StatusBar1_Panel%1").arg(i));
        // The texts may hold messages from elsewhere; as plain text, characters such as "<" show
        // as they are and are not taken for markup.
        panel->setTextFormat(Qt::PlainText);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setMinimumWidth(i == 1 ? 300 : 120);
        // The first three panels stand at the left, where a temporary message of the status bar
        // may cover them; panel 1 takes the spare width. A permanent widget stands at the right
        // and is not covered.
        if (i < 4)
            StatusBar1->addWidget(panel, i == 1 ? 1 : 0);
        else
            StatusBar1->addPermanentWidget(panel);
        m_statusPanels.append(panel);
    }
}

// Builds the left column: the thumbnail area with its scroll bar, and below it the two buttons
// that Form_Load() shows in the touch layout only. The thumbnails themselves are the work of
// ThumbnailStripView, which receives these widgets in the constructor.
QWidget *MainForm::buildStrip()
{
    auto *column = new QWidget(this);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *h = new QHBoxLayout;
    h->setSpacing(0);
    PicturePreview = new QWidget(column);
    PicturePreview->setObjectName("PicturePreview");
    PicturePreview->setFixedWidth(112);
    PicturePreview->setAutoFillBackground(true);
    // Lies inside PicturePreview without a layout, so code can set its position and height freely.
    // PicturePreview clips it, which lets a tall strip be scrolled by moving this widget. It
    // starts with height 0, as there are no thumbnails yet.
    PicturePreview1 = new QWidget(PicturePreview);
    PicturePreview1->setObjectName("PicturePreview1");
    PicturePreview1->setGeometry(0, 0, 112, 0);
    Scrollbar1 = new QScrollBar(Qt::Vertical, column);
    Scrollbar1->setObjectName("Scrollbar1");
    // An empty range: there is nothing to scroll until the strip has content.
    Scrollbar1->setRange(0, 0);
    h->addWidget(PicturePreview);
    h->addWidget(Scrollbar1);
    v->addLayout(h, 1);
    auto *touchRow = new QHBoxLayout;
    cmdTouchPreviewUp = button("cmdTouchPreviewUp", "Up", column);
    cmdTouchPreviewDown = button("cmdTouchPreviewDown", "Down", column);
    // The property marks a button that shows an icon; SetButtonToolTips() passes over buttons
    // without it.
    cmdTouchPreviewUp->setProperty("iconName", QStringLiteral("up"));
    cmdTouchPreviewDown->setProperty("iconName", QStringLiteral("down"));
    cmdTouchPreviewUp->setIcon(ProgramIcons::icon(QStringLiteral("up")));
    cmdTouchPreviewDown->setIcon(ProgramIcons::icon(QStringLiteral("down")));
    touchRow->addWidget(cmdTouchPreviewUp);
    touchRow->addWidget(cmdTouchPreviewDown);
    v->addLayout(touchRow);
    return column;
}

QWidget *MainForm::buildViewerArea()
{
    // The comment box lies over the bottom edge of the viewer, as wide as the viewer.
    auto *column = new QWidget(this);
    auto *v = new QGridLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    viewerHost = new QWidget(column);
    viewerHost->setObjectName("viewerHost");
    viewerHost->setMinimumSize(320, 240);
    viewerHost->setAutoFillBackground(true);
    // The palette colour is painted only because autoFillBackground is on; a plain child widget
    // would otherwise show its parent's background.
    QPalette pal = viewerHost->palette();
    pal.setColor(QPalette::Window, Qt::black);
    viewerHost->setPalette(pal);
    auto *hostLayout = new QVBoxLayout(viewerHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    DV[0] = new DicomViewer(viewerHost);
    DV[0]->setObjectName("DV");
    hostLayout->addWidget(DV[0]);
    v->addWidget(viewerHost, 0, 0);
    txtImageComment = new QLineEdit(column);
    txtImageComment->setObjectName("txtImageComment");
    // The same grid cell as viewerHost. The layout gives both the full width, the bottom alignment
    // keeps the box at its own height, and raise() puts it in front of the viewer.
    v->addWidget(txtImageComment, 0, 0, Qt::AlignBottom);
    txtImageComment->raise();
    return column;
}

// Builds the right column with its pages in a fixed order: 0 the tools, 1 the patient search, 2
// the patient data. The setting InitTab is an index into this order, so moving a page changes what
// a stored value opens. The pages are created without a parent and pass to the tab widget or the
// scroll area that takes them in.
QWidget *MainForm::buildTabs()
{
    SSTab1 = new QTabWidget(this);
    SSTab1->setObjectName("SSTab1");
    // A twip is 1/1440 inch, so at 96 pixels per inch 4000 twips are about 267 pixels.
    // FitSidePanel() widens this later where the captions need it.
    SSTab1->setFixedWidth(TwipsToPixels(4000));

    // Tab 0: the button panels.
    auto *page0 = new QWidget;
    auto *v0 = new QVBoxLayout(page0);
    picDefault = new QWidget(page0);
    picDefault->setObjectName("picDefault");
    auto *vd = new QVBoxLayout(picDefault);
    vd->setContentsMargins(0, 0, 0, 0);

    frmGeneral = new QGroupBox("General", picDefault);
    frmGeneral->setObjectName("frmGeneral");
    tbGeneral = toolbar("tbGeneral", {{"open", "Open"}, {"worklist", "Worklist"}, {"exit", "Exit"}}, frmGeneral);
    (new QVBoxLayout(frmGeneral))->addWidget(tbGeneral);
    // One slot serves the whole toolbar and is told which action was triggered.
    connect(tbGeneral, &QToolBar::actionTriggered, this, &MainForm::tbGeneral_ButtonClick);
    vd->addWidget(frmGeneral);

    frmLayout = new QGroupBox("Image Layout", picDefault);
    frmLayout->setObjectName("frmLayout");
    tbLayout = toolbar("tbLayout", {{"disp1", "1 Panel"}, {"disp2", "2 Panels"}, {"disp4", "4 Panels"}}, frmLayout);
    (new QVBoxLayout(frmLayout))->addWidget(tbLayout);
    vd->addWidget(frmLayout);

    frmXRay = new QGroupBox("X-Ray", picDefault);
    frmXRay->setObjectName("frmXRay");
    // "xray" has to stay the first button: XRayButtonImage() and SetXRayButtonImage() take action
    // 0 of this toolbar without looking at its key.
    tbXRay = toolbar("tbXRay", {{"xray", "X-Ray"}, {"calibrate", "Calibrate"}, {"send", "Send"}}, frmXRay);
    (new QVBoxLayout(frmXRay))->addWidget(tbXRay);
    vd->addWidget(frmXRay);

    frmImage = new QGroupBox("Image Tools", picDefault);
    frmImage->setObjectName("frmImage");
    tbImage = toolbar("tbImage",
                      {{"left", "Rot. acw"}, {"right", "Rot. cw"}, {"zoomin", "Zoom In"}, {"fliph", "Flip Hor."},
                       {"flipv", "Flip Ver."}, {"zoomout", "Zoom Out"}, {"pan", "Pan"}, {"roi", "ROI Cut"},
                       {"magnify", "Magnify"}, {"roiwl", "Roi w/l"}, {"invert", "Invert"}, {"reset", "Reset"},
                       {"print", "Print"}},
                      frmImage);
    tbImage->setOrientation(Qt::Horizontal);
    auto *vi = new QVBoxLayout(frmImage);
    // The toolbar stays in the layout although the next step hides it; a hidden widget takes up no
    // room there.
    vi->addWidget(tbImage);
    // Thirteen tools do not fit one row of the side panel: they show in rows of three.
    vi->addLayout(toolbarGrid(tbImage, 3, frmImage));
    picTools = new QWidget(frmImage);
    picTools->setObjectName("picTools");
    auto *vt = new QVBoxLayout(picTools);
    vt->setContentsMargins(0, 0, 0, 0);
    Slider1 = new QSlider(Qt::Horizontal, picTools);
    Slider1->setObjectName("Slider1");
    // A starting range. Form_Load() sets the maximum to 4096 or 16384, depending on PaxScanIndex.
    Slider1->setRange(0, 4096);
    vt->addWidget(Slider1);
    vi->addWidget(picTools);
    vd->addWidget(frmImage);

    picFilter = new QWidget(page0);
    picFilter->setObjectName("picFilter");
    auto *vf = new QVBoxLayout(picFilter);
    vf->setContentsMargins(0, 0, 0, 0);
    lblBodypart = label("lblBodypart", "Bodypart:", picFilter);
    cmbBodypart = new QComboBox(picFilter);
    cmbBodypart->setObjectName("cmbBodypart");
    vf->addWidget(lblBodypart);
    vf->addWidget(cmbBodypart);
    lblImageEnhancement = label("lblImageEnhancement", "Image Enhancement:", picFilter);
    vf->addWidget(lblImageEnhancement);
    auto *enh = new QHBoxLayout;
    const char *enhNames[3] = {"Soft", "Medium", "Strong"};
    for (int i = 0; i < 3; ++i) {
        // The three buttons share one object name, so a search by name cannot tell them apart; the
        // property "index" (0 soft, 1 medium, 2 strong) does.
        cmdImgEnhancement[i] = button("cmdImgEnhancement", enhNames[i], picFilter);
        cmdImgEnhancement[i]->setProperty("index", i);
        enh->addWidget(cmdImgEnhancement[i]);
    }
    vf->addLayout(enh);
    // The handler uses BodyParts, which the constructor makes only after this function has
    // returned. Nothing may fill the box or change its selection before then, since a changed
    // index would call through a null pointer.
    connect(cmbBodypart, &QComboBox::currentIndexChanged, this, [this](int) { cmbBodypart_Click(); });
    LUTState = new QCheckBox(picFilter);
    LUTState->setObjectName("LUTState");
    // Not part of any layout and not shown. The constructor connects its clicked signal, which
    // setChecked() does not emit, so setting the state from code does not run the handler.
    LUTState->hide();

    v0->addWidget(picDefault);
    // The filter panel lies outside the default panel: the touch panel's filter button shows it too.
    v0->addWidget(picFilter);
    // The touch panel shares the page with the default tools; Form_Load() shows one of the two.
    v0->addWidget(buildTouchPanel());
    v0->addStretch(1);
    // A window lower than the panel's tools scrolls the page instead of growing past the screen.
    auto *scroll0 = new QScrollArea;
    scroll0->setObjectName("SSTab1_0");
    scroll0->setFrameShape(QFrame::NoFrame);
    scroll0->setWidgetResizable(true);
    // Without this bar, content wider than the tab would be cut off, so FitSidePanel() has to make
    // the tab wide enough for the page.
    scroll0->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll0->setWidget(page0);
    SSTab1->addTab(scroll0, "Main Menu");

    // Tab 1: the patient search.
    auto *page1 = new QWidget;
    auto *v1 = new QVBoxLayout(page1);
    lblOwnerName = label("lblOwnerName", "Owner Name:", page1);
    // Both search fields carry the name "txtSearch", so use the array: index 0 is the owner name,
    // index 1 the patient ID.
    txtSearch[0] = new QLineEdit(page1);
    txtSearch[0]->setObjectName("txtSearch");
    lblPatientID = label("lblPatientID", "Patient ID:", page1);
    txtSearch[1] = new QLineEdit(page1);
    txtSearch[1]->setObjectName("txtSearch");
    lblSearchBy = label("lblSearchBy", "Search by:", page1);
    // Radio buttons with the same parent exclude each other. Both need page1 as their parent for
    // that, and another radio button placed directly on the page would join the group.
    optSearchBy[0] = new QRadioButton("Patient", page1);
    optSearchBy[1] = new QRadioButton("Study", page1);
    for (auto *o : optSearchBy)
        o->setObjectName("optSearchBy");
    lblPeriod = label("lblPeriod", "Exam. date:", page1);
    cboPeriod = new QComboBox(page1);
    cboPeriod->setObjectName("cboPeriod");
    cmdSearch = button("cmdSearch", "Search", page1);
    lvDatabase = new QTreeWidget(page1);
    lvDatabase->setObjectName("lvDatabase");
    lvDatabase->setHeaderLabels({"ID", "Last Name", "First Name", "Date"});
    lvDatabase->setRootIsDecorated(false);
    // With this policy a right click emits customContextMenuRequested and opens no menu by itself,
    // which leaves it to the receiver of the signal to show PopDB.
    lvDatabase->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QWidget *w : std::initializer_list<QWidget *>{lblOwnerName, txtSearch[0], lblPatientID, txtSearch[1], lblSearchBy,
                                                       optSearchBy[0], optSearchBy[1], lblPeriod, cboPeriod, cmdSearch})
        v1->addWidget(w);
    v1->addWidget(lvDatabase, 1);
    cmdRefresh = button("cmdRefresh", "Refresh", page1);
    // Hidden and in no layout, but connected, so code can still start a refresh through click().
    cmdRefresh->hide();
    connect(cmdRefresh, &QPushButton::clicked, this, &MainForm::cmdRefresh_Click);
    SSTab1->addTab(page1, "Query");

    // Tab 2: the patient data.
    auto *page2 = new QWidget;
    auto *v2 = new QVBoxLayout(page2);
    ListView1 = new PatientListView(PatientFields(), page2);
    ListView1->setObjectName("ListView1");
    v2->addWidget(ListView1, 1);
    cmdNewPatient = button("cmdNewPatient", "New Patient", page2);
    cmdEditPatient = button("cmdEditPatient", "Edit Patient", page2);
    cmdNewStudy = button("cmdNewStudy", "New Study", page2);
    cmdApply = button("cmdApply", "Apply", page2);
    cmdEditSettings = button("cmdEditSettings", "Edit...", page2);
    Command2 = button("Command2", "Command2", page2);
    Command2->hide();
    connect(Command2, &QPushButton::clicked, this, &MainForm::Command2_Click);
    for (QWidget *w : std::initializer_list<QWidget *>{cmdNewPatient, cmdEditPatient, cmdNewStudy, cmdApply, cmdEditSettings})
        v2->addWidget(w);
    SSTab1->addTab(page2, "Patient Data");
    return SSTab1;
}

// Builds the touch layout from a table: two columns of buttons, then the filter label, the
// body-part list and its two scroll buttons. The order of the table is the order on the screen.
QWidget *MainForm::buildTouchPanel()
{
    picTouch = new QWidget(this);
    picTouch->setObjectName("picTouch");
    auto *grid = new QGridLayout(picTouch);
    grid->setContentsMargins(0, 0, 0, 0);
    // The field is the address of a member pointer, which is how the loop below can store each new
    // button in its own member. The icon is the name of a drawing and may differ from the caption,
    // as with "roi" for the crop button.
    struct B { QPushButton **field; const char *name, *caption, *icon; };
    const B buttons[] = {
        {&cmdTouchXRay, "cmdTouchXRay", "x-ray", "xraygray"},
        {&cmdTouchCalibrate, "cmdTouchCalibrate", "Calibrate", "calibrate"},
        {&cmdTouchSend, "cmdTouchSend", "Send image(s)", "send"},
        {&cmdTouchWkl, "cmdTouchWkl", "Worklist", "worklist"},
        {&cmdTouchNewPat, "cmdTouchNewPat", "New Patient", "newpatient"},
        {&cmdTouchEditSettings, "cmdTouchEditSettings", "Edit...", "edit"},
        {&cmdTouchRCCW, "cmdTouchRCCW", "Rotate CCW", "left"},
        {&cmdTouchRCW, "cmdTouchRCW", "Rotate CW", "right"},
        {&cmdTouchFlipHori, "cmdTouchFlipHori", "Flip Horiz.", "fliph"},
        {&cmdTouchFlipVert, "cmdTouchFlipVert", "Flip Vert.", "flipv"},
        {&cmdTouchZoomIn, "cmdTouchZoomIn", "Zoom IN", "zoomin"},
        {&cmdTouchZoomOut, "cmdTouchZoomOut", "Zoom OUT", "zoomout"},
        {&cmdTouchPan, "cmdTouchPan", "Pan", "pan"},
        {&cmdTouchMagnify, "cmdTouchMagnify", "Magnify", "magnify"},
        {&cmdTouchCrop, "cmdTouchCrop", "Crop", "roi"},
        {&cmdTouchROIWL, "cmdTouchROIWL", "ROI W/L", "roiwl"},
        {&cmdTouchWL, "cmdTouchWL", "Width/Level", "windowlevel"},
        {&cmdTouchSetWL, "cmdTouchSetWL", "W/L", "wlpad"},
        {&cmdTouchReset, "cmdTouchReset", "Reset", "reset"},
        {&cmdTouchFilter, "cmdTouchFilter", "Filter", "filter"},
        {&cmdTouchFilterSoft, "cmdTouchFilterSoft", "Soft", "filtersoft"},
        {&cmdTouchFilterMedium, "cmdTouchFilterMedium", "Medium", "filtermedium"},
        {&cmdTouchFilterStrong, "cmdTouchFilterStrong", "Strong", "filterstrong"},
        {&cmdTouchFilterOK, "cmdTouchFilterOK", "OK", "ok"},
        {&cmdTouchExit, "cmdTouchExit", "Exit", "exit"},
    };
    int i = 0;
    for (const B &b : buttons) {
        *b.field = button(b.name, b.caption, picTouch);
        (*b.field)->setProperty("iconName", QString::fromLatin1(b.icon));
        (*b.field)->setIcon(ProgramIcons::icon(QString::fromLatin1(b.icon)));
        (*b.field)->setIconSize(QSize(24, 24));
        grid->addWidget(*b.field, i / 2, i % 2);
        ++i;
    }
    connect(cmdTouchExit, &QPushButton::clicked, this, &MainForm::cmdTouchExit_Click);
    lblFilter = label("lblFilter", "Filter:", picTouch);
    lblCurFilter = label("lblCurFilter", "", picTouch);
    lstBodypart = new QListWidget(picTouch);
    lstBodypart->setObjectName("lstBodypart");
    // The first free row, rounded up so that a half-filled last row is not used again. The 25
    // buttons end at i = 25 with the last one in row 12, so r = 13; the list then takes row 14 and
    // its Up and Down buttons row 15.
    const int r = (i + 1) / 2;
    grid->addWidget(lblFilter, r, 0);
    grid->addWidget(lblCurFilter, r, 1);
    grid->addWidget(lstBodypart, r + 1, 0, 1, 2);
    cmdListUp = button("cmdListUp", "Up", picTouch);
    cmdListDown = button("cmdListDown", "Down", picTouch);
    cmdListUp->setProperty("iconName", QStringLiteral("up"));
    cmdListDown->setProperty("iconName", QStringLiteral("down"));
    cmdListUp->setIcon(ProgramIcons::icon(QStringLiteral("up")));
    cmdListDown->setIcon(ProgramIcons::icon(QStringLiteral("down")));
    grid->addWidget(cmdListUp, r + 2, 0);
    grid->addWidget(cmdListDown, r + 2, 1);
    // As with cmbBodypart, the handler needs BodyParts, so the list has to stay untouched until
    // the constructor has made that object.
    connect(lstBodypart, &QListWidget::currentRowChanged, this, [this](int) { lstBodypart_Click(); });
    // Hidden until Form_Load() knows from the settings which layout to show.
    picTouch->hide();
    return picTouch;
}

// ---- small accessors --------------------------------------------------------------------------

QLabel *MainForm::StatusPanel(int panel) const
{
    // Panels count from 1, so 1 is element 0 of the list. A number such as 0 or 5 gives null,
    // which StatusText() turns into an empty text and SetStatusText() ignores.
    return panel >= 1 && panel <= m_statusPanels.size() ? m_statusPanels[panel - 1] : nullptr;
}

QString MainForm::StatusText(int panel) const
{
    QLabel *l = StatusPanel(panel);
    return l ? l->text() : QString();
}

void MainForm::SetStatusText(int panel, const QString &text)
{
    if (QLabel *l = StatusPanel(panel))
        l->setText(text);
}

// Sets the width of the tab widget to the largest of three needs. Suppose the design width is 267,
// the tab captions need 300 + 8, and the page needs 280 plus 15 for a scroll bar plus 12: the
// result is 308. It measures the captions as they are now, so it has to run again after they
// change.
void MainForm::FitSidePanel()
{
    // The design width, or wider where the captions of the chosen language need it: the tab
    // captions, and the side panel's tools with their captions whole.
    int width = TwipsToPixels(4000);
    // Tool buttons would rather cut their captions short than grow: they keep them whole.
    for (QToolButton *b : frmImage->findChildren<QToolButton *>())
        b->setMinimumWidth(b->sizeHint().width());
    if (QTabBar *bar = SSTab1->tabBar())
        width = std::max(width, bar->sizeHint().width() + 8);
    // Finds the scroll area by the name buildTabs() gave it; if that name changes, the page
    // silently drops out of the measurement.
    if (auto *page = findChild<QScrollArea *>("SSTab1_0"); page && page->widget()) {
        // The cached sizes of the page's layouts are out of date until they next run.
        for (QWidget *w : page->widget()->findChildren<QWidget *>())
            w->updateGeometry();
        // Without this the layouts would answer with sizes from before the minimum widths set
        // above, and the result would be too small.
        for (QLayout *l : page->widget()->findChildren<QLayout *>())
            l->invalidate();
        // Room for the vertical scroll bar is included even while the bar is hidden. Otherwise its
        // appearance in a low window would cover part of the tools, as the page cannot scroll
        // sideways.
        width = std::max(width, page->widget()->minimumSizeHint().width() + page->verticalScrollBar()->sizeHint().width() + 12);
    }
    SSTab1->setFixedWidth(width);
}

// Makes each tooltip from the button's present text, so it has to follow any change of the
// captions. Only buttons with an "iconName" get one, which leaves tooltips set elsewhere on other
// buttons alone.
void MainForm::SetButtonToolTips()
{
    for (QPushButton *b : findChildren<QPushButton *>())
        if (!b->property("iconName").toString().isEmpty())
            b->setToolTip(ProgramIcons::tipText(b->text()));
}

QString MainForm::XRayButtonImage() const
{
    QAction *a = tbXRay->actions().value(0);
    // "imageKey" is the drawing on show and changes with the state, whereas "key" stays "xray".
    // Until SetXRayButtonImage() has run for the first time the property is missing and the result
    // is an empty text.
    return a ? a->property("imageKey").toString() : QString();
}

void MainForm::SetXRayButtonImage(const QString &imageKey)
{
    // value(0) gives null for a toolbar without actions, where at(0) would not allow the call.
    QAction *a = tbXRay->actions().value(0);
    if (!a)
        return;
    a->setProperty("imageKey", imageKey);
    const QIcon icon = ProgramIcons::icon(imageKey);
    a->setIcon(icon);
    // The touch panel's X-ray button shows the same state.
    if (cmdTouchXRay)
        cmdTouchXRay->setIcon(icon);
}

// Searches the whole window, sub-menus included, and returns the first match or null. Toolbar
// actions are found as well, by their key, so a menu entry should not be given a name such as
// "exit" or "send". Where several entries share a name, the others can't be reached this way.
QAction *MainForm::MenuEntry(const QString &name) const
{
    const QList<QAction *> all = findChildren<QAction *>(name);
    return all.isEmpty() ? nullptr : all.first();
}

// ---- handlers ---------------------------------------------------------------------------------

void MainForm::Timer1_Timer()
{
    // Stopped while the service works, so that a slow step or a dialog with its own event loop
    // does not bring a second tick into the first. If the work takes 400 ms, the next tick comes
    // about 650 ms after this one began.
    Timer1->stop();
    if (Services().Timer1_Timer)
        Services().Timer1_Timer(*this);
    // m_exiting is read after the service has returned, because the service itself may have begun
    // the end of the program; the timer then stays off.
    if (!m_exiting)
        Timer1->start();
}

void MainForm::cmbBodypart_Click()
{
    BodyParts->cmbBodypart_Click();
}

void MainForm::lstBodypart_Click()
{
    BodyParts->lstBodypart_Click();
}

void MainForm::mnuViewRcvStatus_Click()
{
    if (Services().ShowStoreStatusForm)
        Services().ShowStoreStatusForm(*this);
}

void MainForm::mnuViewCleanUp_Click()
{
    if (Services().ShowCleanUpWizard)
        Services().ShowCleanUpWizard(*this);
}

// ---- start-up ---------------------------------------------------------------------------------

void MainForm::Form_Load()
{
    ApplicationState &app = AppState();
    // A reference, taken before LoadSettings() has run: the values loaded in step 7 are seen
    // through it afterwards. Nothing above that step may rely on a setting.
    ProgramSettings &s = Settings();
    const QString folder = ProgramFolder::path();

    // 1-2
    ProgramDrive = folder;
    // Both ways out of this function have to clear the flag again: the early return without a
    // panel and the normal path.
    MainFormLoading = true;
    SSTab1->setFixedWidth(TwipsToPixels(4000));

    // 3: the toolkit's TIFF import is registered once; tiff.done marks it.
    if (!QFileInfo::exists(ProgramFolder::file("tiff.done")) && Services().RegTifLibrary) {
        // The marker is written only after the registration has reported success. If it failed, or
        // if the copy fails, tiff.done stays missing and the next start tries again.
        if (Services().RegTifLibrary(*this)) {
            QString error;
            if (!CopyFileReplacing(ProgramFolder::file("tiff.reg"), ProgramFolder::file("tiff.done"), &error))
                LogError(53, "tiff.done not written: " + error, kSource);
        }
    }

    // 4: the patient-number counter starts at 110.
    const QString patId = ProgramFolder::file("PatID.txt");
    // An existing file is left alone, so patient numbers go on from where they were.
    if (!QFileInfo::exists(patId)) {
        // QSaveFile writes to a temporary file and puts it in place at commit(), so an interrupted
        // start leaves no half-written counter. If any of the three steps fails, the rest is
        // skipped and the start goes on after the log entry.
        QSaveFile f(patId);
        if (!f.open(QIODevice::WriteOnly) || f.write(" 110 \r\n") < 0 || !f.commit())
            LogError(75, "PatID.txt not written: " + f.errorString(), kSource);
    }

    // 5-6
    setWindowTitle(app.AppTitle + " " + app.VersionText);
    if (QFileInfo::exists(app.Icon))
        setWindowIcon(QIcon(app.Icon));
    SetStatusText(4, app.Copyright);
    SetXRayButtonImage("xraygray");
    CommonDialogInitDir = folder;
    if (DV[0])
        DV[0]->setViewerOption(true);

    // 7
    LoadSettings(this);

    // 8: working folders, one level deep each.
    QString store = s.ImageStorageDir;
    // Drops trailing slashes, so "/data/images//" becomes "/data/images". The length test keeps a
    // lone "/" from turning into an empty path.
    while (store.size() > 1 && store.endsWith('/'))
        store.chop(1);
    // mkdir() makes one level only, so "RAW" has to come before "RAW/failed". For the same reason
    // an image store whose parent folder is missing is not created but logged.
    for (const QString &dir : {ProgramFolder::file("Export"), store, ProgramFolder::file("scans"),
                               ProgramFolder::file("RAW"), ProgramFolder::file("RAW/failed")}) {
        if (QFileInfo(dir).isDir())
            continue;
        if (!QDir().mkdir(dir))
            LogError(76, "Path not found: " + dir, kSource);
    }

    // 9-10: the image database from its template.
    if (!QFileInfo::exists(ProgramFolder::file("local.mdb"))) {
        // Reached only when local.mdb is missing, so a database in use is never replaced by the
        // template. A missing template and a failed copy are logged separately, and the start goes
        // on in both cases.
        QString error;
        if (!QFileInfo::exists(ProgramFolder::file("defaultlocal.mdb")))
            LogError(53, "File not found: " + ProgramFolder::file("defaultlocal.mdb"), kSource);
        else if (!CopyFileReplacing(ProgramFolder::file("defaultlocal.mdb"), ProgramFolder::file("local.mdb"), &error))
            LogError(75, "local.mdb not created: " + error, kSource);
    }
    // The image store and the database agree again before anything is imported or received.
    if (Services().RecoverImageStore)
        Services().RecoverImageStore(*this);

    // 11-12
    app.ViewerPaneCount = 1;
    if (Services().InitFormControls)
        Services().InitFormControls(*this);
    // Both calls work from the captions on the controls, so they come after InitFormControls, the
    // step that may still change them.
    SetButtonToolTips();
    FitSidePanel();

    // 13, 15
    loadBodyparts();

    // 14
    if (Services().SetViewerLayout) {
        // The setting counts layouts, not panes: 0, 1 and 2 stand for 1x1, 1x2 and 2x2, that is 1,
        // 2 and 4 panes. Any other value keeps the single pane set above.
        switch (s.PanelIndex) {
        case 0: Services().SetViewerLayout(*this, 1, 1); app.ViewerPaneCount = 1; break;
        case 1: Services().SetViewerLayout(*this, 1, 2); app.ViewerPaneCount = 2; break;
        case 2: Services().SetViewerLayout(*this, 2, 2); app.ViewerPaneCount = 4; break;
        default: break;
        }
    } else if (s.PanelIndex == 1 || s.PanelIndex == 2) {
        // Without the layout service only the number of panes is recorded; index 0 needs nothing,
        // as the count is 1 already.
        app.ViewerPaneCount = s.PanelIndex == 1 ? 2 : 4;
    }
    // Runs after the lists have been filled. With no row selected currentItem() is null and the
    // label is emptied.
    QListWidgetItem *current = lstBodypart->currentItem();
    lblCurFilter->setText(current ? current->text() : QString());

    // 16
    startStorageServer();

    // 18: the touch panel or the default buttons.
    const bool touch = s.TouchScreen == 1;
    // Exactly one of the two layouts is visible. Only the value 1 means touch; any other value
    // gives the default buttons.
    picTouch->setVisible(touch);
    cmdTouchPreviewUp->setVisible(touch);
    cmdTouchPreviewDown->setVisible(touch);
    picDefault->setVisible(!touch);
    // The touch layout opens the filter panel with its filter button.
    picFilter->setVisible(!touch);

    // 19-20: the panel configuration.
    PanelStateData &panel = PanelState();
    if (!s.VarianPath.isEmpty()) {
        // The path may use either kind of slash, so the later of the two positions counts.
        // "D:\panels\A12" gives cut = 9 and the serial number "A12". Without a slash both searches
        // give -1 and the whole text is taken; a path ending in a slash gives an empty number,
        // which the test below treats as not configured.
        const int cut = std::max(s.VarianPath.lastIndexOf('\\'), s.VarianPath.lastIndexOf('/'));
        panel.PanelSerialNumber = s.VarianPath.mid(cut + 1);
    } else if (Services().SelectPanelForm) {
        // The dialog can change the settings and the panel state, so the test that follows reads
        // both afresh and does not rely on the branch taken here.
        Services().SelectPanelForm(*this);
    }
    // All three have to hold: a path is set, it leads to an existing folder after the translation
    // from its Windows form, and a serial number is known. A path left over from a panel folder
    // that was since removed therefore counts as no panel.
    const bool configured = !s.VarianPath.isEmpty() && QFileInfo(ProgramFolder::mapWindowsPath(s.VarianPath)).isDir()
                            && !panel.PanelSerialNumber.isEmpty();
    if (!configured) {
        // 31: start without a panel.
        show();
        // Shown after the window, so that the message has a visible parent to stand on.
        MsgBox(this, Messages()[0], MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok, app.AppTitle);
        // Cleared only after the message box has returned, so events handled while it is open
        // still count as start-up. The return skips everything below: the stored placement, the
        // mode menu, the panel set-up, the starting tab, the disk check and the secondary display.
        MainFormLoading = false;
        return;
    }

    // 21-24
    if (Services().LoadVarianModeSelectMenu)
        Services().LoadVarianModeSelectMenu(*this);
    // Comes before the first showing, so the window does not appear in one place and then jump.
    // For a maximized window it merely sets m_restoreMaximized, which is used further down.
    restorePlacement();
    if (Services().InitVarianLanTexts)
        Services().InitVarianLanTexts();
    // Chooses the slider's range together with the matching panel set-up. Any other index runs
    // neither and keeps the maximum of 4096 from buildTabs().
    if (s.PaxScanIndex == 0) {
        Slider1->setMaximum(4096);
        if (Services().InitPanel4030R)
            Services().InitPanel4030R(*this);
    } else if (s.PaxScanIndex == 1) {
        Slider1->setMaximum(16384);
        if (Services().InitPanel4030E)
            Services().InitPanel4030E(*this);
    }

    // 25-28
    if (s.InitTab >= 0 && s.InitTab < SSTab1->count())
        SSTab1->setCurrentIndex(s.InitTab);
    // Cleared before the window shows, so handlers that the showing sets off already find the
    // start-up ended.
    MainFormLoading = false;
    if (m_restoreMaximized)
        showMaximized();
    else
        show();
    // The first showing stores the placement, also where no window manager resizes the window.
    storePlacement();
    unsetCursor();

    // 29-30
    if (Services().CheckFreeDiskSpace)
        Services().CheckFreeDiskSpace(*this);
    // Comes last, when the main window is already on the screen.
    if (s.SecDisp == 1 && Services().ShowSecondaryForm)
        Services().ShowSecondaryForm(*this);
}

void MainForm::loadBodyparts()
{
    BodyParts->FillBodyPartLists();
}

// Starts the receiver of DICOM images if the settings ask for it. A failure doesn't stop the
// program: app.ReceiverListening stays false and the reason goes to the log and the status bar.
void MainForm::startStorageServer()
{
    ApplicationState &app = AppState();
    const ProgramSettings &s = Settings();
    // Set first, so that every way out without a running server leaves false here.
    app.ReceiverListening = false;
    // These cases mean that receiving is switched off, so nothing is reported. Port 0 ends here
    // quietly, whereas 70000 with AutoListen at 1 goes on and is reported as outside the range.
    if (s.AutoListen != 1 || s.ReceivingPort < 1)
        return;
    // The service may fill in its own reason, which is then kept; "listen failed" stands in only
    // when it failed without giving one.
    QString reason;
    if (s.ReceivingPort > 65535)
        reason = QStringLiteral("port %1 is outside 1 to 65535").arg(s.ReceivingPort);
    else if (!Services().StartStorageServer)
        reason = QStringLiteral("the storage server is not available");
    else if (Services().StartStorageServer(*this, s.ReceivingPort, &reason))
        app.ReceiverListening = true;
    else if (reason.isEmpty())
        reason = QStringLiteral("listen failed");
    // Panel 1 is the widest of the status bar and has room for the reason.
    if (!app.ReceiverListening) {
        const QString text = QStringLiteral("DICOM storage server not started: ") + reason;
        LogError(0, text, kSource);
        SetStatusText(1, text);
    }
}

// The stored placement is the normal geometry; a maximized window keeps its last normal one.
void MainForm::restorePlacement()
{
    // With nothing stored the default text "1" applies, so a first start opens maximized.
    qint16 maximized = 1;
    ConvertToInt16(GetSetting("PaxScan", "GUI", "Maximized", "1"), maximized);
    // Any value but 0 counts as maximized. The position and size are then not read, and
    // Form_Load() calls showMaximized() instead of show().
    if (maximized != 0) {
        m_restoreMaximized = true;
        return;
    }
    m_restoreMaximized = false;
    // The present size serves as the default for a missing width or height. The normal geometry is
    // preferred, since geometry() of a maximized window would give the size of the screen.
    const QRect now = normalGeometry().isValid() ? normalGeometry() : geometry();
    // The settings hold twips, so the defaults are converted to twips and back with the stored
    // values. At 96 pixels per inch a width of 1280 pixels is 19200 twips.
    qint32 left = 0, top = 0, width = qint32(PixelsToTwips(now.width())), height = qint32(PixelsToTwips(now.height()));
    ConvertToInt32(GetSetting("PaxScan", "GUI", "WinLeft", "0"), left);
    ConvertToInt32(GetSetting("PaxScan", "GUI", "WinTop", "0"), top);
    ConvertToInt32(GetSetting("PaxScan", "GUI", "WinWidth", QString::number(width)), width);
    ConvertToInt32(GetSetting("PaxScan", "GUI", "WinHeight", QString::number(height)), height);
    // A stored width or height of 0 or less becomes 1 pixel, so the rectangle is never empty and
    // can still be compared with the screens.
    QRect r(TwipsToPixels(left), TwipsToPixels(top), std::max(1, TwipsToPixels(width)), std::max(1, TwipsToPixels(height)));

    // A placement that lies off every screen moves onto the primary screen.
    bool visible = false;
    // Any overlap is enough, even a narrow strip, and it may be on any screen. The available
    // geometry leaves out areas such as a task bar, so a window wholly beneath one counts as off
    // the screen.
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(r))
            visible = true;
    if (!visible) {
        if (QScreen *primary = QGuiApplication::primaryScreen()) {
            // With an available area of 1920 x 1040 at 0,0, a window stored at x = 2500 and 2000 x
            // 900 in size moves to 0,0 and shrinks to 1920 x 900. Size and position change only in
            // this case; a window that is partly visible keeps both.
            const QRect avail = primary->availableGeometry();
            r.setSize(r.size().boundedTo(avail.size()));
            r.moveTopLeft(avail.topLeft());
        }
    }
    // A window still marked as maximized, minimized or full screen would not take on the geometry
    // set next, so these bits are cleared first; the other state bits stay as they are.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    setGeometry(r);
}
