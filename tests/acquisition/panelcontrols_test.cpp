/*
 * Drives the main window's panel commands against simulated 4030R and 4030E libraries and checks
 * four things: the library calls made, the message boxes raised, the dialogs reached, and what
 * ends up in the running settings and the settings store. Modal dialogs do not run their own loop
 * here; a replacement installed in the dialog runner notes them and returns at once. State shared
 * through globals (settings, panel state, services, patient fields) is put in place before the
 * window is built and taken back after it is gone. Tests that loop over models or failures either
 * rebuild the whole fixture per pass or reset by hand just the state they compare.
 */
#include "acquisition/acquireimageform.h"
#include "acquisition/acquisitionservices.h"
#include "acquisition/dialogrunner.h"
#include "acquisition/framerateform.h"
#include "acquisition/offsetform.h"
#include "acquisition/panelcontrols.h"
#include "acquisition/scanwatcher.h"
#include "acquisition/selectpanelform.h"
#include "app/mainform.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/patientrows.h"
#include <QTimer>
#include "panelfixture.h"
#include "qstringprint.h"
#include "platform/settingsstore.h"
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

namespace {

// The main window with its panel commands; modal dialogs are recorded by name and, for the
// calibration dialog, driven to their end when runCalibration is set.
class PanelControlsFixture : public PanelFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it installs the simulated libraries, the box
        // recorder and default settings that the window built below may use.
        PanelFixture::SetUp();
        shownDialogs.clear();
        calibrationDates.clear();
        runCalibration = false;
        // Nothing calls exec on the dialog, so the value handed back is whatever result it already
        // holds. A dialog that nobody finished reports Rejected, which is QDialog's initial
        // result.
        DialogRunner::setStandIn([this](QDialog &d) {
            shownDialogs << d.objectName();
            if (auto *offset = qobject_cast<OffsetForm *>(&d)) {
                // Timer state and date are read before any step is driven, so they show the dialog
                // as it first appears and not as a finished calibration leaves it.
                autoStarted << offset->AutoStartTimer->isActive();
                calibrationDates << offset->lblDateTime->text();
                EXPECT_EQ(offset->parentWidget(), form.get());
                // The cap of 1000 steps keeps a calibration that does not end from hanging the
                // test; normally RunPendingStep ends the loop by returning false.
                if (runCalibration)
                    for (int i = 0; i < 1000 && offset->RunPendingStep(); ++i) {
                    }
            }
            return d.result();
        });
        // The window is built after the dialog replacement is installed, so a dialog opened during
        // construction would be recorded instead of blocking the run.
        form = std::make_unique<MainForm>();
        controls = PanelControls::of(*form);
        ASSERT_NE(controls, nullptr);
    }
    void TearDown() override
    {
        // The acquisition dialog is a child of the main window. Deleting it here, while the window
        // and the libraries still exist, lets its own clean-up work on live objects.
        if (AcquireImageForm *open = AcquireImageForm::instance())
            delete open;
        // The window has to go before the base tear-down removes the libraries. The replacement
        // captures this fixture, so it is cleared as well before the fixture itself disappears.
        form.reset();
        DialogRunner::setStandIn(nullptr);
        PatientFields().clearValues();
        PanelFixture::TearDown();
    }
    // Makes the panel folder hold exactly these sub-folders: the existing ones are deleted with
    // their contents first, so an empty list leaves no mode folder at all.
    void makeModeFolders(const QStringList &names)
    {
        QDir panel(folder->file("IMAGERs/1234-56"));
        for (const QString &n : panel.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(panel.filePath(n)).removeRecursively();
        for (const QString &n : names)
            panel.mkpath(n);
    }
    // Renders the mode menu as one string per item: caption, equals sign, stored mode number, and
    // a star when checked. A checked folder 02_B with mode 2 gives "02_B=2*".
    QStringList captions() const
    {
        QStringList out;
        for (QAction *a : form->mnuVarianModeSelect)
            out << a->text() + "=" + a->data().toString() + (a->isChecked() ? "*" : "");
        return out;
    }
    void fillPatient()
    {
        EnterPatient("Miller", "P1", "Rex", "01.02.2015", "M");
    }

    std::unique_ptr<MainForm> form;
    // Borrowed from the window and valid only as long as form is; a repeated SetUp fetches it
    // again for the new window.
    PanelControls *controls = nullptr;
    QStringList shownDialogs;
    // One entry per OffsetForm reaching the dialog runner: true if it was going to start by
    // itself, false if it waits for its button.
    QList<bool> autoStarted;
    // The date label of each OffsetForm at the moment it was shown, which tells a dialog loaded
    // earlier from a freshly built one.
    QStringList calibrationDates;
    bool runCalibration = false;
};

// ---- link opening -------------------------------------------------------------------------------

TEST_F(PanelControlsFixture, R_OpeningTheLinkSetsThePanelUpAndShowsTheCalibration)
{
    controls->InitPanel4030R();
    EXPECT_TRUE(PanelState().PanelLinkOpen);
    // The full list is compared, so an extra, missing or reordered call fails here. The link has
    // to be open before the mode is selected, and I/O is set before the first status query.
    EXPECT_EQ(r->callNames(), (QStringList{"V_open_link", "V_select_mode", "V_set_correction", "V_io_enable", "V_io_query_status"}));
    EXPECT_EQ(r->calls()[0].arguments, "0, \"C:\\IMAGERs\\1234-56\", \"\", 0");
    // Mode 1 is the crntModeSelect value given by the base fixture.
    EXPECT_EQ(r->calls()[1].arguments, "1");
    EXPECT_TRUE(form->mnuSelectFrameRate->isVisible() == false);
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
    EXPECT_EQ(autoStarted, QList<bool>{false}); // waits for the button
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(PanelControlsFixture, TheCalibrationLoadedBeforeTheMainWindowIsTheOneTheStartShows)
{
    // Starting from empty services makes sure that the LoadOffsetForm called below is the one
    // registered by the acquisition part.
    Services() = SubsystemServices();
    RegisterAcquisitionServices(Services());
    ASSERT_TRUE(bool(Services().LoadOffsetForm));
    Services().LoadOffsetForm(); // the splash's continuation, before the main window's load
    // Stored after the dialog was loaded but before it is shown, so the two showings differ: the
    // loaded one still reads "N/A", the fresh one reads this date.
    SaveSetting("PaxScan", "Scanner", "Calibration", "19.12.2026 08:00");
    controls->InitPanel4030R();
    // The loaded dialog read the date when it was loaded; a later showing is a fresh dialog.
    controls->mnuCalibration_Click();
    EXPECT_EQ(calibrationDates, QStringList({"N/A", "19.12.2026 08:00"}));
    // InitPanel4030R took the loaded dialog and left nothing behind, which is why the later menu
    // click had to build a new one.
    EXPECT_EQ(OffsetForm::takeLoaded(), nullptr); // handed over once, then gone
    // The services are global; emptying them keeps the registered functions out of the tests that
    // follow.
    Services() = SubsystemServices();
}

TEST_F(PanelControlsFixture, R_RefusedCorrectionsAreShownAndTheCalibrationStillFollows)
{
    r->failNext("V_set_correction", 4);
    controls->InitPanel4030R();
    // The box joins the library's result and a message table entry: code 4 and entry 3, which the
    // fixture filled with "M3".
    EXPECT_EQ(boxes.texts(), QStringList{"Error #4: M3"});
    // A refused correction ends the panel set-up at that call, so I/O is not touched, yet the
    // calibration dialog is still shown.
    EXPECT_FALSE(r->callNames().contains("V_io_enable"));
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
}

TEST_F(PanelControlsFixture, FailedOpeningIsShownAndLeavesTheLinkClosedWithoutCalibration)
{
    struct Case
    {
        qint16 model;
        const char *text;
    };
    for (const Case &c : {Case{0, "Error #21: M2"}, Case{1, "Error #21: (Open Link) M2"}}) {
        SCOPED_TRACE(c.model);
        // Each pass needs a new window, new simulators and an empty box list; otherwise the second
        // model would also see the first one's box.
        TearDown();
        SetUp();
        Settings().PaxScanIndex = c.model;
        // The fixture creates just the 1234-56 folder below IMAGERs, so opening this path is
        // refused with error 21.
        Settings().VarianPath = "C:\\IMAGERs\\missing";
        // Raised on purpose, so that finding it false afterwards proves the failure path lowers
        // it.
        form->MainFormLoading = true;
        if (c.model == 0)
            controls->InitPanel4030R();
        else
            controls->InitPanel4030E();
        EXPECT_FALSE(PanelState().PanelLinkOpen);
        EXPECT_FALSE(form->MainFormLoading);
        EXPECT_EQ(boxes.texts(), QStringList{c.text});
        EXPECT_EQ(boxes.boxes[0].icon, MessageBoxes::Icon::Critical);
        // With no link there is nothing to calibrate, so the offset dialog must stay away.
        EXPECT_TRUE(shownDialogs.isEmpty());
    }
}

TEST_F(PanelControlsFixture, E_OpeningSendsTheStoredModeAndFrameRate)
{
    Settings().PaxScanIndex = 1;
    // The rate is held as text and converted for the library, which receives the number 1.5.
    Settings().FrameRate = "1.500";
    // A non-zero Debug adds the V2_set_debug call between opening the link and selecting the mode.
    Settings().Debug = 1;
    controls->InitPanel4030E();
    EXPECT_TRUE(PanelState().PanelLinkOpen);
    EXPECT_EQ(e->callNames(), (QStringList{"V2_open_link", "V2_set_debug", "V2_select_mode", "V2_SetFrameRate"}));
    EXPECT_DOUBLE_EQ(e->frameRate(), 1.5);
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
}

TEST_F(PanelControlsFixture, E_RefusedModeOrRateIsShownAndTheCalibrationStillFollows)
{
    for (const char *function : {"V2_select_mode", "V2_SetFrameRate"}) {
        SCOPED_TRACE(function);
        TearDown();
        SetUp();
        Settings().PaxScanIndex = 1;
        e->failNext(function, 23);
        controls->InitPanel4030E();
        EXPECT_TRUE(PanelState().PanelLinkOpen);
        // Both refusals lead to the same wording, so the box alone does not tell a refused mode
        // from a refused rate; the number is the library's result.
        EXPECT_EQ(boxes.texts(), QStringList{"Error #23: (Select Mode) Error Selecting Mode"});
        EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
        // The set-up goes on past a refused mode: the rate is still sent.
        EXPECT_TRUE(e->callNames().contains("V2_SetFrameRate"));
    }
    // A negative result counts as success.
    TearDown();
    SetUp();
    // The rebuilt fixture is back at model 0, so the 4030E has to be chosen again.
    Settings().PaxScanIndex = 1;
    e->failNext("V2_select_mode", -1);
    controls->InitPanel4030E();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
}

TEST_F(PanelControlsFixture, OpenLinkKeepsItsModelWhenTheOptionsStoreAnother)
{
    // Opened as a 4030R; the options then store the 4030E. Until the link closes, every panel
    // call still goes to the 4030R library.
    makeModeFolders({"01_A", "02_B"});
    // The menu is filled before the link opens because the mode click further down needs its
    // items.
    controls->LoadVarianModeSelectMenu();
    controls->InitPanel4030R();
    ASSERT_TRUE(r->linkOpen());
    Settings().PaxScanIndex = 1;
    EXPECT_EQ(PanelModelInUse(), 0);
    // Drops the calls made while opening, so the comparison below sees just what the mode click
    // sends.
    r->clearCalls();
    controls->mnuVarianModeSelect_Click(1);
    EXPECT_EQ(r->callNames(), QStringList{"V_select_mode"});
    EXPECT_TRUE(e->callNames().isEmpty());
    // The close must also go to the library that was opened. Following the stored model instead
    // would leave the 4030R linked and send an unexpected close to the 4030E.
    controls->ClosePanelLink();
    EXPECT_FALSE(r->linkOpen());
    EXPECT_TRUE(e->callNames().isEmpty());
    EXPECT_TRUE(r->orderViolations().isEmpty());
    // Closed, the stored model is the one the next opening uses.
    EXPECT_EQ(PanelModelInUse(), 1);
    controls->InitPanel4030E();
    EXPECT_TRUE(e->linkOpen());
    // The same check in the other direction: opened as a 4030E while the settings now name the
    // 4030R.
    Settings().PaxScanIndex = 0;
    controls->ClosePanelLink();
    EXPECT_FALSE(e->linkOpen());
    EXPECT_TRUE(e->orderViolations().isEmpty());
}

TEST_F(PanelControlsFixture, ClosingTheLinkClosesItOnce)
{
    controls->InitPanel4030R();
    controls->ClosePanelLink();
    EXPECT_FALSE(PanelState().PanelLinkOpen);
    EXPECT_FALSE(r->linkOpen());
    // The simulator records a close without an open link as an order violation, so the empty list
    // below proves that the second call did not reach the library.
    controls->ClosePanelLink();
    EXPECT_TRUE(r->orderViolations().isEmpty());
}

// ---- start-up ------------------------------------------------------------------------------------

TEST_F(PanelControlsFixture, StartUpBuildsTheModeMenuOpensTheLinkAndShowsTheCalibration)
{
    makeModeFolders({"01_A", "02_B", "calib"});
    // These values go to the settings store, from which Form_Load fills the running settings. The
    // fixture's running mode is 1, so seeing mode 2 in the menu and in the library call shows that
    // the stored value was read.
    SaveSetting("PaxScan", "Scanner", "PaxScanIndex", "0");
    SaveSetting("PaxScan", "Scanner", "VarianPath", "C:\\IMAGERs\\1234-56");
    SaveSetting("PaxScan", "Scanner", "crntModeSelect", "2");
    Services() = SubsystemServices();
    RegisterAcquisitionServices(Services());
    form->Form_Load();
    Services() = SubsystemServices();
    EXPECT_EQ(PanelState().PanelSerialNumber, "1234-56");
    // "calib" does not begin with a number and gets no menu item.
    EXPECT_EQ(captions(), (QStringList{"01_A=1", "02_B=2*"}));
    EXPECT_TRUE(PanelState().PanelLinkOpen);
    // Call 0 opens the link and call 1 selects the mode, here the stored 2.
    EXPECT_EQ(r->calls()[1].arguments, "2");
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
    EXPECT_EQ(form->Slider1->maximum(), 4096);
}

// ---- mode menu ----------------------------------------------------------------------------------

TEST_F(PanelControlsFixture, ModeMenuFollowsTheModeFolders)
{
    // The mode number comes from the digits leading the folder name: "01_A" gives 1 and "12_C"
    // gives 12, while "calib" has none and is left out.
    makeModeFolders({"01_A", "02_B", "calib", "12_C"});
    Settings().crntModeSelect = 2;
    controls->LoadVarianModeSelectMenu();
    EXPECT_EQ(captions(), (QStringList{"01_A=1", "02_B=2*", "12_C=12"}));
    EXPECT_TRUE(form->mnuVarianMode->menuAction()->isEnabled());

    // Two folders with the same number both carry the mark; a single digit gives its number.
    makeModeFolders({"02_A", "02_B", "3x"});
    controls->LoadVarianModeSelectMenu();
    EXPECT_EQ(captions(), (QStringList{"02_A=2*", "02_B=2*", "3x=3"}));

    // Fewer folders: the surplus items go.
    makeModeFolders({"05_Z"});
    controls->LoadVarianModeSelectMenu();
    EXPECT_EQ(captions(), QStringList{"05_Z=5"});
    // The surplus actions must leave the sub-menu itself as well as the window's list, or stale
    // modes would remain clickable.
    EXPECT_EQ(form->mnuVarianMode->actions().size(), 1);

    // None: the first item stays, hidden, and the sub-menu is greyed.
    makeModeFolders({});
    controls->LoadVarianModeSelectMenu();
    ASSERT_EQ(form->mnuVarianModeSelect.size(), 1);
    EXPECT_FALSE(form->mnuVarianModeSelect[0]->isVisible());
    EXPECT_FALSE(form->mnuVarianMode->menuAction()->isEnabled());
    // Going back to one folder reuses the hidden first item, so the reload has to show it and
    // enable the sub-menu again.
    makeModeFolders({"01_A"});
    controls->LoadVarianModeSelectMenu();
    EXPECT_TRUE(form->mnuVarianModeSelect[0]->isVisible());
    EXPECT_TRUE(form->mnuVarianMode->menuAction()->isEnabled());
}

TEST_F(PanelControlsFixture, ChoosingAModeSendsAndStoresItAndMovesTheMark)
{
    makeModeFolders({"01_A", "02_B"});
    controls->LoadVarianModeSelectMenu();
    // The link is closed: nothing.
    form->mnuVarianModeSelect[1]->trigger();
    // The running mode keeps the fixture's value 1, and the fallback "none" read below shows that
    // nothing was written to the store.
    EXPECT_EQ(Settings().crntModeSelect, 1);
    EXPECT_EQ(captions(), (QStringList{"01_A=1*", "02_B=2"}));
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "crntModeSelect", "none"), "none");

    for (qint16 model : {qint16(0), qint16(1)}) {
        SCOPED_TRACE(model);
        // The previous pass leaves mode 2 selected. Setting 1 and reloading the menu puts the mark
        // back on 01_A, so that the click has something to move.
        Settings().crntModeSelect = 1;
        controls->LoadVarianModeSelectMenu();
        if (model == 0)
            openLink4030R();
        else
            openLink4030E();
        form->mnuVarianModeSelect[1]->trigger();
        EXPECT_EQ(Settings().crntModeSelect, 2);
        EXPECT_EQ(GetSetting("PaxScan", "Scanner", "crntModeSelect"), "2");
        EXPECT_EQ(captions(), (QStringList{"01_A=1", "02_B=2*"}));
        // The helpers clear the call list after opening, so the click's own mode selection is the
        // one call expected.
        EXPECT_EQ((model == 0 ? r->callNames() : e->callNames()), QStringList{model == 0 ? "V_select_mode" : "V2_select_mode"});
        // Put back to "1" so that the next pass finds "2" only if its own click stores it.
        SaveSetting("PaxScan", "Scanner", "crntModeSelect", "1");
    }
}

TEST_F(PanelControlsFixture, AModeTheLibraryRefusesKeepsThePreviousModeStoredAndChecked)
{
    makeModeFolders({"01_A", "02_B"});
    SaveSetting("PaxScan", "Scanner", "crntModeSelect", "1");
    struct Case
    {
        qint16 model;
        const char *text;
    };
    // The same library code 23 is worded differently for the two models, hence a separate text per
    // case.
    for (const Case &c : {Case{0, "Error #23: (Select Mode) The panel did not accept the mode."},
                          Case{1, "Error #23: (Select Mode) Error Selecting Mode"}}) {
        SCOPED_TRACE(c.model);
        // The fixture is not rebuilt between these passes, so the box of the first model has to be
        // dropped by hand.
        boxes.boxes.clear();
        controls->LoadVarianModeSelectMenu();
        if (c.model == 0) {
            openLink4030R();
            r->failNext("V_select_mode", 23);
        } else {
            openLink4030E();
            e->failNext("V2_select_mode", 23);
        }
        // Qt toggles a checkable action before it emits triggered. After a refusal the mark
        // therefore has to be put back on 01_A, not merely left alone.
        form->mnuVarianModeSelect[1]->trigger();
        EXPECT_EQ(Settings().crntModeSelect, 1);
        EXPECT_EQ(GetSetting("PaxScan", "Scanner", "crntModeSelect"), "1");
        EXPECT_EQ(captions(), (QStringList{"01_A=1*", "02_B=2"}));
        EXPECT_EQ(boxes.texts(), QStringList{c.text});
    }
}

// ---- X-ray commands -----------------------------------------------------------------------------

TEST_F(PanelControlsFixture, XRayMenuNeedsAPatientButNotTheLink)
{
    // Grey button: no dialog; the click says why, also from the touch panel.
    form->SetXRayButtonImage("xraygray");
    // Two obstacles at once, a grey button and a missing first name. The box ends with the name of
    // the missing row, so the patient check comes before the one for the button.
    PatientFields().setText(PatientRows::FirstName, "");
    form->mnuXRay->trigger();
    EXPECT_EQ(AcquireImageForm::instance(), nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.texts().last().endsWith(PatientFields().label(PatientRows::FirstName))) << qPrintable(boxes.texts().last());
    fillPatient();
    form->mnuXRay->trigger();
    // The link is still closed here. With a grey button the touch command explains itself by a
    // box, whereas with the normal image and no link it does nothing.
    form->cmdTouchXRay->click();
    EXPECT_EQ(AcquireImageForm::instance(), nullptr);
    // One box for the missing first name, one for the menu and one for the touch button, both with
    // a complete patient.
    ASSERT_EQ(boxes.boxes.size(), 3);
    EXPECT_FALSE(boxes.texts().last().isEmpty());
    boxes.boxes.clear();

    form->SetXRayButtonImage("xray");
    PatientFields().setText(PatientRows::Sex, "");
    form->mnuXRay->trigger();
    EXPECT_EQ(AcquireImageForm::instance(), nullptr);
    EXPECT_EQ(boxes.boxes.size(), 1); // the missing row is named

    fillPatient();
    form->mnuXRay->trigger();
    AcquireImageForm *open = AcquireImageForm::instance();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->parentWidget(), form.get());
    EXPECT_TRUE(PanelState().AcquisitionDialogOpen);
    // A second command while the dialog is open keeps the existing one; the pointer comparison
    // would catch a replacement.
    form->mnuXRay->trigger();
    EXPECT_EQ(AcquireImageForm::instance(), open);
}

TEST_F(PanelControlsFixture, XRayToolbarAndTouchButtonNeedTheLink)
{
    form->SetXRayButtonImage("xray");
    fillPatient();
    form->ToolbarButton(form->tbXRay, "xray")->trigger();
    // Image and patient are in order, so the closed link is the one thing that stops the toolbar
    // and touch commands.
    form->cmdTouchXRay->click();
    EXPECT_EQ(AcquireImageForm::instance(), nullptr);
    openLink4030R();
    form->cmdTouchXRay->click();
    EXPECT_NE(AcquireImageForm::instance(), nullptr);
    // Deleting the dialog also lowers AcquisitionDialogOpen, and the toolbar can then open a new
    // one.
    delete AcquireImageForm::instance();
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
    form->ToolbarButton(form->tbXRay, "xray")->trigger();
    EXPECT_NE(AcquireImageForm::instance(), nullptr);
}

// ---- calibration command ------------------------------------------------------------------------

TEST_F(PanelControlsFixture, CalibrationCommandNeedsTheLinkAndIsRefusedWhileTheAcquisitionIsOpen)
{
    // Without a link the command is ignored silently: neither a dialog nor a box.
    form->mnuCalibration->trigger();
    EXPECT_TRUE(shownDialogs.isEmpty());
    EXPECT_TRUE(boxes.boxes.isEmpty());

    openLink4030R();
    // The flag is set without a real dialog, since the calibration command goes by the flag.
    PanelState().AcquisitionDialogOpen = true;
    form->mnuCalibration->trigger();
    form->cmdTouchCalibrate->click();
    form->ToolbarButton(form->tbXRay, "calibrate")->trigger();
    EXPECT_TRUE(shownDialogs.isEmpty());
    // Menu, touch button and toolbar each give the same refusal, so the text appears three times.
    EXPECT_EQ(boxes.texts(), (QStringList{"M53", "M53", "M53"}));
    EXPECT_EQ(boxes.boxes[0].icon, MessageBoxes::Icon::Information);

    PanelState().AcquisitionDialogOpen = false;
    // The replacement now drives the dialog, so the absence of V_offset_cal below shows that a
    // calibration opened by hand has no step to run until its button is pressed.
    runCalibration = true;
    form->mnuCalibration->trigger();
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
    EXPECT_EQ(autoStarted, QList<bool>{false});
    EXPECT_FALSE(r->callNames().contains("V_offset_cal")); // waits for the button
}

TEST_F(PanelControlsFixture, IdleTicksOfTheWatcherRunTheCalibrationByItself)
{
    openLink4030R();
    Settings().AutoCalibrate = true;
    Settings().CaliTimeOutMax = 2;
    runCalibration = true;
    ScanWatcher &watcher = ScanWatcher::of(*form);
    // Fixed answers replace the real window and mouse queries, so the ticks count as idle whatever
    // happens on the desktop running the test.
    watcher.hooks().mainWindowInFront = [] { return true; };
    watcher.hooks().mouseButtonPressed = [] { return false; };

    // While the acquisition dialog is open the limit passes without a calibration.
    PanelState().AcquisitionDialogOpen = true;
    // Four ticks go past the limit of 2, so it is the open acquisition that holds the calibration
    // back, not a counter still too low.
    for (int tick = 0; tick < 4; ++tick)
        watcher.Timer1_Timer();
    EXPECT_TRUE(shownDialogs.isEmpty());
    EXPECT_TRUE(boxes.boxes.isEmpty());

    PanelState().AcquisitionDialogOpen = false;
    // Restarts the idle count, so the three ticks below pass the limit from zero and must lead to
    // exactly one calibration.
    watcher.IdleCounter = 0;
    for (int tick = 0; tick < 3; ++tick)
        watcher.Timer1_Timer();
    EXPECT_EQ(shownDialogs, QStringList{"OffsetForm"});
    // Unlike the menu command, the idle calibration starts by itself, which is why V_offset_cal is
    // expected this time.
    EXPECT_EQ(autoStarted, QList<bool>{true});
    EXPECT_FALSE(PanelState().CalibrationDue);
    EXPECT_EQ(r->callNames().count("V_offset_cal"), 1);
    EXPECT_NE(OffsetForm::LastCalibrationText(), "N/A");
}

// ---- panel choice -------------------------------------------------------------------------------

TEST_F(PanelControlsFixture, PanelChoiceStoresFolderAndModelForASevenCharacterSerial)
{
    // Emptied so that the path found afterwards can come only from the dialog.
    Settings().VarianPath.clear();
    {
        SelectPanelForm dialog;
        EXPECT_EQ(dialog.cboPanMod->count(), 2);
        EXPECT_EQ(dialog.cboPanMod->currentIndex(), 0);
        // The letter, the space and two of the three hyphens are dropped, leaving four digits, a
        // hyphen and two digits: the seven characters that OK requires.
        QTest::keyClicks(dialog.txtSerial, "12a34- -5-6");
        EXPECT_EQ(dialog.txtSerial->text(), "1234-56");
        dialog.cmdOK->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Settings().VarianPath, "C:\\IMAGERs\\1234-56");
    EXPECT_EQ(PanelState().PanelSerialNumber, "1234-56");
    EXPECT_EQ(Settings().PaxScanIndex, 0);
    // The choice goes both to the running settings checked above and to the store, where the next
    // start finds it.
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "VarianPath"), "C:\\IMAGERs\\1234-56");
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "PaxScanIndex"), "0");
}

TEST_F(PanelControlsFixture, PanelChoiceWithAShortSerialOrLaterStoresNothing)
{
    Settings().VarianPath.clear();
    {
        SelectPanelForm dialog;
        dialog.cboPanMod->setCurrentIndex(1);
        QTest::keyClicks(dialog.cboPanMod, "0"); // keys do not change the model
        EXPECT_EQ(dialog.cboPanMod->currentIndex(), 1);
        // Six characters, one short of a complete serial.
        QTest::keyClicks(dialog.txtSerial, "1234-5");
        dialog.cmdOK->click();
    }
    // The model picked in the list does reach the running settings although the serial is too
    // short; the path and both stored values stay untouched.
    EXPECT_EQ(Settings().PaxScanIndex, 1);
    EXPECT_TRUE(Settings().VarianPath.isEmpty());
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "PaxScanIndex", "none"), "none");
    {
        SelectPanelForm dialog;
        QTest::keyClicks(dialog.txtSerial, "1234-56");
        // A complete serial is not enough by itself: leaving with the Later button discards it.
        dialog.cmdLater->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(Settings().VarianPath.isEmpty());
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "VarianPath", "none"), "none");
}

// ---- frame rate ---------------------------------------------------------------------------------

TEST_F(PanelControlsFixture, FrameRateMaskCompletesAndRefusesTyping)
{
    struct Case
    {
        const char *start;
        const char *typed;
        const char *result;
        int boxes;
    };
    // Typing "25" puts in the point and gives "2.5"; ".2" gets its leading zero. For ".1" the
    // point becomes "0." and the 1 is refused with a box, as 0.1 is below 0.200. A full "1.000", a
    // second point and letters are refused without a box.
    const Case cases[] = {
        {"", "25", "2.5", 0},
        {"", ".2", "0.2", 0},
        {"", ".1", "0.", 1},
        {"1.000", "5", "1.000", 0},
        {"", "1..5", "1.5", 0},
        {"", "a1b", "1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.boxes.clear();
        FrameRateForm dialog;
        dialog.cboFrameRate->setEditText(c.start);
        // The cursor goes behind the start text so that the keys are appended to it, as when a
        // user goes on typing.
        dialog.cboFrameRate->lineEdit()->setCursorPosition(int(strlen(c.start)));
        QTest::keyClicks(dialog.cboFrameRate->lineEdit(), c.typed);
        EXPECT_EQ(dialog.cboFrameRate->currentText(), c.result);
        EXPECT_EQ(boxes.boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.boxes[0].text, "FrameRate lower than 0.200 not allowed!");
        }
    }
}

TEST_F(PanelControlsFixture, FrameRateNormalisation)
{
    struct Case
    {
        const char *text;
        const char *rate;
    };
    // Short entries are padded to three decimals, and zero forms such as "0" or "0." become
    // "1.000". "12" is no valid rate and falls back to the second argument, "0.750". An empty text
    // gives "00000", which OK later refuses as too low.
    for (const Case &c : {Case{"3", "3.000"}, Case{"0", "1.000"}, Case{"1.", "1.000"}, Case{"0.", "1.000"},
                          Case{"2.5", "2.500"}, Case{"0.2", "0.200"}, Case{"", "00000"}, Case{"1.25", "1.250"},
                          Case{"2.000", "2.000"}, Case{"12", "0.750"}})
        EXPECT_EQ(FrameRateForm::NormaliseFrameRate(c.text, "0.750"), QString(c.rate)) << c.text;
}

TEST_F(PanelControlsFixture, FrameRateDialogSendsAndStoresWhatThePanelAccepts)
{
    openLink4030E();
    Settings().FrameRate = "0.750";
    {
        FrameRateForm dialog;
        EXPECT_EQ(dialog.cboFrameRate->count(), 7);
        EXPECT_EQ(dialog.cboFrameRate->currentText(), "0.750");
        // Text set by code is completed on OK: "2.5" is sent as the number 2.5 and stored as
        // "2.500".
        dialog.cboFrameRate->setEditText("2.5");
        dialog.cmdOK->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_DOUBLE_EQ(e->frameRate(), 2.5);
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "FrameRate"), "2.500");
    EXPECT_EQ(Settings().FrameRate, "2.500");

    // Refused: shown, not stored; the run keeps the new text.
    e->failNext("V2_SetFrameRate", 96);
    {
        FrameRateForm dialog;
        dialog.cboFrameRate->setEditText("3");
        dialog.cmdOK->click();
    }
    EXPECT_EQ(boxes.texts(), QStringList{"#96 Bad Parameter"});
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "FrameRate"), "2.500");
    EXPECT_EQ(Settings().FrameRate, "3.000");
}

TEST_F(PanelControlsFixture, FrameRateBelowTheBoxMinimumIsRefusedOnOk)
{
    // Deleting characters gets past the mask: "1.000" less its 1 is ".000", then "0.000".
    openLink4030E();
    Settings().FrameRate = "1.000";
    // setEditText bypasses the key mask, so these values reach the check made on OK. "0.19" lies
    // just under the limit, and the empty text fails too.
    for (const char *text : {"0.000", ".000", "0.1", "0.19", "00000", ""}) {
        SCOPED_TRACE(text);
        boxes.boxes.clear();
        FrameRateForm dialog;
        dialog.cboFrameRate->setEditText(text);
        dialog.cmdOK->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.cmdOK->isEnabled()); // the user can correct it
        EXPECT_EQ(boxes.texts(), QStringList{"FrameRate lower than 0.200 not allowed!"});
    }
    // Checked once after the loop: not one of the six refused texts reached the library, the
    // running settings or the store.
    EXPECT_FALSE(e->callNames().contains("V2_SetFrameRate"));
    EXPECT_EQ(Settings().FrameRate, "1.000");
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "FrameRate", "none"), "none");
    // The smallest rate itself passes.
    FrameRateForm dialog;
    dialog.cboFrameRate->setEditText("0.2");
    dialog.cmdOK->click();
    EXPECT_DOUBLE_EQ(e->frameRate(), 0.2);
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "FrameRate"), "0.200");
}

TEST_F(PanelControlsFixture, FrameRateDialogWithoutA4030ESendsNothing)
{
    // The command shows the dialog even with the link closed. It is only recorded there, so the
    // test builds its own dialog below to press OK.
    form->mnuSelectFrameRate->trigger();
    EXPECT_EQ(shownDialogs, QStringList{"FrameRateForm"});
    FrameRateForm dialog;
    dialog.cboFrameRate->setEditText("2.000");
    dialog.cmdOK->click();
    EXPECT_TRUE(e->calls().isEmpty());
    EXPECT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "FrameRate", "none"), "none");
}

} // namespace
