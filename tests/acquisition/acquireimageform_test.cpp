/*
 * Drives the acquisition dialog through whole exposures against simulated 4030R and 4030E panels.
 * Time is not waited out: a test opens the link, shows the dialog with open(), and then runs each
 * armed step by hand through RunPendingStep, mostly by way of runUntil. What happened is read from
 * the recorded status texts, the simulator's call list and the dialog's label. Settings() and
 * PanelState() are shared with the dialog, so a test sets them before the steps that read them.
 */
#include "acquisition/acquireimageform.h"
#include "acquisition/varianlan.h"
#include "panelfixture.h"
#include "qstringprint.h"
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

using Step = AcquireImageForm::Step;

// Holds one dialog with its owner window and records the texts it shows and whether it has
// unloaded. The helpers read the panel model from Settings() at each call, so they follow the link
// a test has opened.
class AcquireFixture : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // The last logged status pair outlives a dialog; without the reset, a pair left by one
        // test could suppress the first log line of the next.
        AcquireImageForm::ResetLastLoggedStatus();
        owner = std::make_unique<QWidget>();
        shown.clear();
        unloaded = false;
    }
    void TearDown() override
    {
        // The QPointer turns null when the dialog is deleted elsewhere, so only a living one is
        // deleted here, before its owner and the simulators' fixture go.
        if (form)
            delete form.data();
        owner.reset();
        PanelFixture::TearDown();
    }

    void open()
    {
        form = AcquireImageForm::Show(owner.get());
        ASSERT_TRUE(form);
        // Connected after Show() returns, so texts emitted during Show() itself would not be
        // recorded.
        QObject::connect(form, &AcquireImageForm::statusShown, [this](const QString &t) { shown << t; });
        QObject::connect(form, &AcquireImageForm::unloaded, [this] { unloaded = true; });
    }
    // Runs armed steps until the condition holds, the dialog unloads or the limit is reached.
    bool runUntil(const std::function<bool()> &done, int limit = 2000)
    {
        // The condition is tested before each step, so one that already holds runs nothing. A
        // condition that is never true turns this into "run up to limit steps".
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            // The pointer is tested before it is used. A false RunPendingStep() means that no step
            // is armed; the condition is then asked a last time, as the state can no longer change
            // by stepping.
            if (!form || unloaded || !form->RunPendingStep())
                return done();
        }
        return done();
    }
    void runToUnload(int limit = 2000)
    {
        // Gives no result: a caller has to check unloaded itself, because the limit may have ended
        // the run.
        runUntil([this] { return unloaded; }, limit);
    }
    int framesWritten() const
    {
        // Index 1 selects the 4030E simulator; every other value, -1 included, reads the 4030R
        // one.
        return Settings().PaxScanIndex == 1 ? e->framesWritten() : r->framesWritten();
    }
    QStringList calls(const QString &function) const
    {
        QStringList out;
        const QList<PanelCall> &all = Settings().PaxScanIndex == 1 ? e->calls() : r->calls();
        // One entry is added per call, even for a function without arguments, so the size of the
        // list is the number of calls.
        for (const PanelCall &c : all)
            if (c.function == function)
                out << c.arguments;
        return out;
    }

    std::unique_ptr<QWidget> owner;
    QPointer<AcquireImageForm> form;
    QStringList shown;
    bool unloaded = false;
};

// ---- the dialog ---------------------------------------------------------------------------------

TEST_F(AcquireFixture, LoadSetsTheFlagStartsAfterTenMillisecondsAndAShowRaisesTheOpenDialog)
{
    openLink4030R();
    open();
    EXPECT_TRUE(PanelState().AcquisitionDialogOpen);
    EXPECT_TRUE(form->AutoTimer->isActive());
    EXPECT_EQ(form->PendingDelay(), 10);
    // A second Show() must hand back the same dialog rather than create another.
    EXPECT_EQ(AcquireImageForm::Show(owner.get()), form.data());
    // The first step shows the text and only arms the cycle, which is why the step and its new
    // delay are examined right after it.
    ASSERT_TRUE(form->RunPendingStep());
    EXPECT_EQ(shown, QStringList{"M52"});
    EXPECT_EQ(form->CurrentStep(), Step::RCycleStart);
    EXPECT_EQ(form->PendingDelay(), 100);
}

TEST_F(AcquireFixture, WithoutPanelModelTheDialogWaitsAndCloseClosesItAtOnce)
{
    Settings().PaxScanIndex = -1;
    open();
    ASSERT_TRUE(form->RunPendingStep());
    EXPECT_EQ(form->Label1->text(), "M52");
    // Nothing was armed by the first step. With no sequence running there is no cycle to carry out
    // the stop, so the close button has to unload by itself.
    EXPECT_FALSE(form->RunPendingStep());
    EXPECT_FALSE(form->SequenceRunning());
    form->cmdClose_Click();
    EXPECT_TRUE(unloaded);
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
    EXPECT_EQ(AcquireImageForm::instance(), nullptr);
}

TEST_F(AcquireFixture, ClosePressedBeforeTheStartClosesWithoutStartingASequence)
{
    openLink4030R();
    open();
    form->cmdClose_Click();
    EXPECT_TRUE(unloaded);
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
    // No I/O call at all shows that the sequence never reached the panel.
    EXPECT_TRUE(calls("V_io_enable").isEmpty());
}

TEST_F(AcquireFixture, PositionIsStoredOnCloseAndUsedAtTheNextOpening)
{
    Settings().PaxScanIndex = -1;
    open();
    form->move(120, 90);
    // The position is read back instead of assuming (120, 90), since the window system may adjust
    // a move.
    const QPoint at = form->pos();
    form->cmdClose_Click();
    ASSERT_TRUE(unloaded);
    const WindowSettings ws = GetWindowSettings("GetImageForm");
    EXPECT_NE(ws.Left, 0);
    // open() resets neither the flag nor the pointer, so both are cleared before the second
    // dialog.
    unloaded = false;
    form = nullptr;
    open();
    EXPECT_EQ(form->pos(), at);
}

// ---- 4030R --------------------------------------------------------------------------------------

TEST_F(AcquireFixture, R_ExposuresWalkThroughTheirStatesUntilClose)
{
    openLink4030R();
    open();
    // The switch is pressed before any step has run; the simulator holds the request until the
    // dialog's polling reaches it.
    r->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 1; }));
    EXPECT_TRUE(handOverFileExists());
    // Standby poll -> permission asked and given -> permitted -> acquired -> written.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"M52", "M30", "M32"}));
    EXPECT_TRUE(shown.contains("M33"));
    EXPECT_TRUE(shown.contains("M35"));
    EXPECT_EQ(shown.last(), "M36");
    EXPECT_LT(shown.indexOf("M33"), shown.indexOf("M35"));
    // One exposure asks for permission once, however many polls it takes.
    EXPECT_EQ(calls("V_io_permit_exposure").size(), 1);

    // The next cycle waits for the next exposure.
    ASSERT_TRUE(runUntil([this] { return shown.last() == "M30"; }));
    // The file has to go first: the library refuses a new frame while the previous one lies at the
    // hand-over path.
    QFile::remove(PanelSimulator::handOverPath());
    r->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 2; }));
    EXPECT_TRUE(r->orderViolations().isEmpty()) << r->orderViolations().join("\n").toStdString();

    // Set by hand so that the false expected at the end proves that closing clears it.
    PanelState().ImageAcquired = true;
    form->cmdClose_Click();
    EXPECT_FALSE(unloaded); // the running cycle stops it
    // The disabled button keeps a second press from interfering while the stop is pending.
    EXPECT_FALSE(form->cmdClose->isEnabled());
    runToUnload();
    ASSERT_TRUE(unloaded);
    EXPECT_EQ(shown.last(), "M28");
    // The stop must end by switching the panel's I/O off.
    EXPECT_EQ(calls("V_io_enable").last(), "0");
    EXPECT_FALSE(r->ioEnabled());
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
    EXPECT_FALSE(PanelState().ImageAcquired);
}

TEST_F(AcquireFixture, R_IoEnableFailureIsRetriedByTheNextCycle)
{
    openLink4030R();
    // The arguments are the result code and the number of failing calls. Two failures give two M29
    // texts, and the third attempt goes on to M30.
    r->failNext("V_io_enable", 2, 2);
    open();
    r->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 1; }));
    EXPECT_EQ(shown.mid(0, 4), (QStringList{"M52", "M29", "M29", "M30"}));
}

TEST_F(AcquireFixture, R_StatusQueryFailureLeavesTheDialogIdleWithTheErrorAndCloseClosesIt)
{
    openLink4030R();
    r->failNext("V_io_query_status", 24);
    open();
    // Requiring more than two texts keeps an idle step value at the beginning from ending the run
    // before the error appears.
    runUntil([this] { return form->CurrentStep() == Step::None && shown.size() > 2; });
    // No step is left armed, so the error stays readable and the close button can unload at once
    // instead of waiting for a cycle.
    EXPECT_FALSE(form->RunPendingStep());
    EXPECT_EQ(form->Label1->text(), "Error #24: M31");
    EXPECT_FALSE(unloaded);
    form->cmdClose_Click();
    EXPECT_TRUE(unloaded);
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
}

// Calls whose results are not examined: a failure of any of them leaves the sequence going, and
// the exposure still ends in a written frame.
TEST_F(AcquireFixture, R_FailuresOfUnexaminedCallsDoNotStopTheSequence)
{
    for (const char *function : {"V_io_permit_exposure", "V_queryProgress", "V_reset_state"}) {
        SCOPED_TRACE(function);
        // The test framework calls SetUp once per test, so each turn rebuilds the fixture by hand.
        // The first turn tears down the framework's set-up, and the framework's own TearDown ends
        // the last turn.
        TearDown();
        SetUp();
        openLink4030R();
        r->failNext(function, 2, 3);
        open();
        r->pressExposureSwitch();
        EXPECT_TRUE(runUntil([this] { return framesWritten() == 1; }));
        EXPECT_FALSE(unloaded);
    }
}

TEST_F(AcquireFixture, R_AFrameTheLibraryFailsToWriteIsShownLoggedAndWrittenByTheNextCycle)
{
    openLink4030R();
    open();
    // The previous frame still lies at the hand-over path: the library cannot write.
    QFile f(PanelSimulator::handOverPath());
    // An empty file is enough, as its presence alone blocks the write.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    r->pressExposureSwitch();
    // Waits for the attempt and not for a frame, because the failed write leaves the frame count
    // at 0.
    ASSERT_TRUE(runUntil([this] { return !calls("V_writeImageToFile").isEmpty(); }));
    EXPECT_EQ(framesWritten(), 0);
    EXPECT_TRUE(form->Label1->text().contains("Error #30: The panel library could not write the image."));
    EXPECT_TRUE(errorLog().contains("AcquireImageForm Timer4030R"));
    // Still shown under the next status text.
    ASSERT_TRUE(runUntil([this] { return shown.last() == "M30"; }));
    // The recorded text is M30 alone while the label also carries the error: the signal reports
    // the status without the error line.
    EXPECT_EQ(form->Label1->text(), "M30\r\nError #30: The panel library could not write the image.");

    QFile::remove(PanelSimulator::handOverPath());
    // The switch is not pressed again, so the frame written here is the one whose write failed
    // before.
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 1; }));
    EXPECT_EQ(form->Label1->text(), "M36");
}

TEST_F(AcquireFixture, R_PanelAbortResetsThePanelAndStartsANewCycleAfterASecond)
{
    struct Case
    {
        qint32 ready;
        const char *message;
    };
    // The ready value given with the abort selects the message: 0 leads to M58 and 5 to M59.
    for (const Case &c : {Case{0, "M58"}, Case{5, "M59"}}) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        openLink4030R();
        open();
        r->pressExposureSwitch();
        // M33 means the exposure is permitted, so the abort strikes a running exposure and not the
        // standby poll.
        ASSERT_TRUE(runUntil([this] { return shown.contains("M33"); }));
        r->abortExposure(c.ready);
        ASSERT_TRUE(runUntil([&] { return shown.last() == c.message; }));
        EXPECT_EQ(calls("V_reset_state").size(), 1);
        EXPECT_EQ(form->CurrentStep(), Step::RCycleStart);
        // The restart after an abort waits 1100 ms, against the 100 ms of an ordinary start.
        EXPECT_EQ(form->PendingDelay(), 1100);
        ASSERT_TRUE(form->RunPendingStep());
        EXPECT_EQ(shown.last(), "M30");
    }
}

TEST_F(AcquireFixture, R_IdlePollsWithAutomaticCalibrationCloseTheDialog)
{
    openLink4030R();
    Settings().AutoCalibrate = true;
    Settings().TimeOutMax = 5;
    open();
    runToUnload(200);
    ASSERT_TRUE(unloaded);
    EXPECT_EQ(shown.last(), "M28");
    // TimeOutMax counts status polls here: with 5, the fifth idle poll is the last and the dialog
    // closes.
    EXPECT_EQ(calls("V_io_query_status").size(), 5);
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
}

TEST_F(AcquireFixture, R_IdlePollsWithoutAutomaticCalibrationGoOnUntilClose)
{
    openLink4030R();
    Settings().TimeOutMax = 5;
    open();
    // Runs 300 steps, far more than the limit of 5 would allow if it applied without automatic
    // calibration.
    runUntil([] { return false; }, 300);
    EXPECT_FALSE(unloaded);
    EXPECT_GT(calls("V_io_query_status").size(), 50);
}

TEST_F(AcquireFixture, R_TimeOutMaxZeroClosesAfterTheFirstAcquiredStatus)
{
    openLink4030R();
    Settings().TimeOutMax = 0;
    open();
    r->pressExposureSwitch();
    runToUnload();
    ASSERT_TRUE(unloaded);
    // Even with a limit of 0 the exposure gets as far as the acquired status; the limit takes
    // effect after it.
    EXPECT_TRUE(shown.contains("M35"));
    EXPECT_EQ(shown.last(), "M28");
}

TEST_F(AcquireFixture, R_CloseBoxDuringACycleStopsThroughTheCycle)
{
    openLink4030R();
    open();
    // Stops in the middle of a cycle, where closing must not cut off the panel.
    ASSERT_TRUE(runUntil([this] { return form->CurrentStep() == Step::REvaluate; }));
    form->close();
    // The window's close is refused and only leaves a request. A later step of the cycle sees it,
    // switches I/O off and unloads.
    EXPECT_FALSE(unloaded);
    EXPECT_TRUE(form->AbortRequested);
    runToUnload();
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(calls("V_io_enable").last(), "0");
}

TEST_F(AcquireFixture, R_StatusLogWithDebugHoldsOneLinePerChangeAndIsWrittenAtClosing)
{
    openLink4030R();
    Settings().Debug = 1;
    open();
    // Several identical standby pairs: one line (the last pair logged starts as 0, 0, so the
    // standby pair itself adds nothing).
    for (int i = 0; i < 5; ++i)
        r->queueStatus(1, 1); // awaiting permission, repeated
    ASSERT_TRUE(runUntil([this] { return form->txtStatusbuffer->toPlainText().count('\n') >= 1; }));
    // Further steps use up the remaining queued repeats, so a count of 1 afterwards shows that
    // they were suppressed and not just pending.
    runUntil([] { return false; }, 40);
    const QString buffer = form->txtStatusbuffer->toPlainText();
    EXPECT_TRUE(buffer.contains(" IO_PREP AND EXP_AWAITING_PERMISSION")) << buffer.toStdString();
    EXPECT_EQ(buffer.count("IO_PREP AND EXP_AWAITING_PERMISSION"), 1) << buffer.toStdString();
    form->cmdClose_Click();
    runToUnload();
    ASSERT_TRUE(unloaded);
    // The file is looked for only after unloading, because closing is what writes the buffer.
    const QStringList logs = QDir(folder->file("Logs")).entryList({"StatusLog *.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile f(folder->file("Logs/" + logs[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read without text translation, so the file's own CR LF endings are compared; the text box
    // holds plain line feeds.
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains(" IO_PREP AND EXP_AWAITING_PERMISSION\r\n"));
    // An empty line closes the log.
    EXPECT_TRUE(text.endsWith("\r\n\r\n"));
}

TEST_F(AcquireFixture, R_WithoutDebugNoStatusLogIsWritten)
{
    openLink4030R();
    open();
    // The same pair that yields a line with Debug on, so the empty buffer is due to the setting
    // and not to a missing status change.
    r->queueStatus(1, 1);
    runUntil([] { return false; }, 20);
    EXPECT_TRUE(form->txtStatusbuffer->toPlainText().isEmpty());
    form->cmdClose_Click();
    runToUnload();
    EXPECT_TRUE(QDir(folder->file("Logs")).entryList({"StatusLog *.log"}, QDir::Files).isEmpty());
}

TEST_F(AcquireFixture, LogIOStatusSkipsRepeatsAndPairsOutsideTheNameLists)
{
    // Called directly because this test opens no panel link.
    InitVarianLanTexts();
    Settings().PaxScanIndex = -1;
    open();
    PanelStateData &p = PanelState();
    // Writes the pair into the shared panel state, where LogIOStatus reads it, so no simulator
    // takes part.
    auto pair = [&](qint32 status, qint32 ready) {
        p.PanelStatus = status;
        p.PanelReady = ready;
        form->LogIOStatus();
    };
    pair(0, 0); // same as the last pair: nothing
    pair(8, 6);
    pair(8, 6);
    pair(9, 0); // no name: no line, but it is the last pair now
    pair(2, 2);
    const QStringList lines = form->txtStatusbuffer->toPlainText().split('\n', Qt::SkipEmptyParts);
    // Five calls give two lines: (0, 0) equals the starting pair, the second (8, 6) is a repeat
    // and (9, 0) has no name.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" IO_INIT_ERROR AND EXP_COMPLETED"));
    EXPECT_TRUE(lines[1].endsWith(" IO_READY AND EXP_PERMITTED"));
}

// ---- 4030E --------------------------------------------------------------------------------------

TEST_F(AcquireFixture, E_ExposuresWalkThroughTheirStatesUntilClose)
{
    openLink4030E();
    open();
    // The panel becomes ready for the pulse; the operator exposes.
    ASSERT_TRUE(runUntil([this] { return shown.contains("M33"); }));
    e->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 1; }));
    EXPECT_TRUE(handOverFileExists());
    // The acquisition is set up once for the first exposure.
    EXPECT_EQ(calls("V2_InitAcquisition").size(), 1);
    EXPECT_EQ(shown.mid(0, 2), (QStringList{"M52", "M30"}));
    EXPECT_TRUE(shown.contains("M33"));
    EXPECT_TRUE(shown.contains("M35"));
    EXPECT_EQ(shown.last(), "M36");
    // After the standby wait the next cycle waits for readiness.
    ASSERT_TRUE(runUntil([this] { return shown.last() == "M30"; }));
    QFile::remove(PanelSimulator::handOverPath());
    e->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 2; }));
    EXPECT_TRUE(e->orderViolations().isEmpty()) << e->orderViolations().join("\n").toStdString();

    form->cmdClose_Click();
    runToUnload();
    ASSERT_TRUE(unloaded);
    // The 4030E stop ends with M52, where the 4030R stop ends with M28.
    EXPECT_EQ(shown.last(), "M52");
    EXPECT_FALSE(calls("V2_reset_state").isEmpty());
    // The full list is compared: this sequence never switches I/O on, and its single call is the
    // switch-off at the stop.
    EXPECT_EQ(calls("V2_io_enable"), QStringList{"0"});
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
}

TEST_F(AcquireFixture, E_DebugSwitchesTheLibraryOutputOnAndOffAgain)
{
    openLink4030E();
    Settings().Debug = 1;
    open();
    // One step is enough, since the library output is switched on as the sequence starts.
    ASSERT_TRUE(form->RunPendingStep());
    EXPECT_TRUE(e->debugOn());
    form->cmdClose_Click();
    runToUnload();
    EXPECT_FALSE(e->debugOn());
    // The dialog may already be deleted, so the pointer is tested first. An empty buffer shows
    // that Debug does not feed the status log on this panel.
    EXPECT_TRUE(form.isNull() || form->txtStatusbuffer->toPlainText().isEmpty());
}

TEST_F(AcquireFixture, E_InitAcquisitionFailureShowsTheErrorAndCloses)
{
    openLink4030E();
    e->failNext("V2_InitAcquisition", 83);
    open();
    // The failure is handled within the first step: the message box, the unloading and the cleared
    // flag are all there when it returns.
    ASSERT_TRUE(form->RunPendingStep());
    EXPECT_TRUE(unloaded);
    // An assertion rather than an expectation, because the next line indexes the first box.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "#83: No Mode Selected");
    EXPECT_EQ(boxes.boxes[0].icon, MessageBoxes::Icon::Exclamation);
    EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
}

TEST_F(AcquireFixture, E_PanelNeverReadyClosesAfterTimeOutMaxWaits)
{
    openLink4030E();
    Settings().TimeOutMax = 5;
    e->setStalled(true);
    open();
    runToUnload(200);
    ASSERT_TRUE(unloaded);
    // The limit is tested before the panel is asked. With 5, four waits query the status and the
    // fifth only finds the limit reached; with 0 there is no query at all.
    EXPECT_EQ(calls("V2_CheckAcquisitionStatus").size(), 4);
    EXPECT_EQ(shown.last(), "M52");
}

TEST_F(AcquireFixture, E_TimeOutMaxZeroClosesWithoutWaiting)
{
    openLink4030E();
    Settings().TimeOutMax = 0;
    open();
    runToUnload(50);
    ASSERT_TRUE(unloaded);
    EXPECT_TRUE(calls("V2_CheckAcquisitionStatus").isEmpty());
}

TEST_F(AcquireFixture, E_CloseWhileWaitingForReadinessResetsAndCloses)
{
    openLink4030E();
    e->setStalled(true);
    open();
    // The stalled panel never becomes ready, so the dialog is certain to be in its readiness wait
    // when it is closed.
    ASSERT_TRUE(runUntil([this] { return calls("V2_CheckAcquisitionStatus").size() == 3; }));
    form->cmdClose_Click();
    runToUnload(50);
    ASSERT_TRUE(unloaded);
    EXPECT_EQ(shown.last(), "M52");
    // Still 3: the step after the close request stops before it asks the panel again.
    EXPECT_EQ(calls("V2_CheckAcquisitionStatus").size(), 3);
}

TEST_F(AcquireFixture, E_AbortOrStandbyDuringTheExposureResetsAndWaitsAnew)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        TearDown();
        SetUp();
        openLink4030E();
        open();
        e->pressExposureSwitch();
        ASSERT_TRUE(runUntil([this] { return form->CurrentStep() == Step::EExposure; }));
        // The first turn aborts the exposure, the second reports the standby pair (0, 0); both
        // must lead to a reset and a new cycle.
        if (which == 0)
            e->abortExposure(0);
        else
            e->queueStatus(0, 0);
        ASSERT_TRUE(runUntil([this] { return !calls("V2_reset_state").isEmpty(); }));
        EXPECT_EQ(form->CurrentStep(), Step::ECycleStart);
        ASSERT_TRUE(form->RunPendingStep());
        EXPECT_EQ(shown.last(), "M30");
        // The interrupted exposure must not leave a frame behind.
        EXPECT_EQ(framesWritten(), 0);
    }
}

TEST_F(AcquireFixture, E_AFrameTheLibraryFailsToWriteIsShownLoggedAndTheSequenceGoesOn)
{
    openLink4030E();
    // Only one write fails, so the next exposure can show that the error line disappears again.
    e->failNext("V2_writeImageToFile", 39);
    open();
    e->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return !calls("V2_writeImageToFile").isEmpty(); }));
    EXPECT_EQ(framesWritten(), 0);
    EXPECT_EQ(form->Label1->text(), "M36\r\nError #39: Error Writing to Device");
    const QString log = errorLog();
    EXPECT_TRUE(log.contains("Error Writing to Device\tAcquireImageForm Timer4030E")) << log.toStdString();
    ASSERT_TRUE(runUntil([this] { return shown.last() == "M30"; }));
    EXPECT_EQ(form->Label1->text(), "M30\r\nError #39: Error Writing to Device");
    // A new exposure supplies the next frame here, whereas the 4030R sequence writes the failed
    // one again without another press.
    e->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return framesWritten() == 1; }));
    EXPECT_EQ(form->Label1->text(), "M36");
}

TEST_F(AcquireFixture, E_StandbyWaitWithAPanelThatNoLongerAnswersTimesOutAndShowsIt)
{
    openLink4030E();
    Settings().TimeOutMax = 50;
    open();
    e->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return form->CurrentStep() == Step::EStandby; }));
    // A status other than standby is put in place by hand, and every later query fails, so the
    // wait can end only through its limit.
    PanelState().PanelStatus = 2;
    e->failAlways("V2_query_status", 1);
    runUntil([this] { return form->CurrentStep() == Step::None; }, 500);
    EXPECT_EQ(form->CurrentStep(), Step::None);
    // After a timeout the dialog stays open to show the error, but with no step armed, so the
    // close button unloads at once.
    EXPECT_FALSE(unloaded);
    EXPECT_FALSE(form->RunPendingStep());
    EXPECT_GE(calls("V2_query_status").size(), form->StandbyWaitLimit());
    EXPECT_TRUE(form->Label1->text().startsWith("Error #30: Timed out")) << form->Label1->text().toStdString();
    EXPECT_TRUE(errorLog().contains("AcquireImageForm Timer4030E"));
    EXPECT_FALSE(calls("V2_reset_state").isEmpty());
    form->cmdClose_Click();
    EXPECT_TRUE(unloaded);
}

TEST_F(AcquireFixture, E_StandbyWaitCanBeCancelled)
{
    openLink4030E();
    open();
    e->pressExposureSwitch();
    ASSERT_TRUE(runUntil([this] { return form->CurrentStep() == Step::EStandby; }));
    PanelState().PanelStatus = 2;
    // Far more busy pairs than the steps below use up, so the queue cannot run dry and let the
    // panel fall back to standby.
    for (int i = 0; i < 1000; ++i)
        e->queueStatus(5, 6); // the panel stays busy
    ASSERT_TRUE(runUntil([this] { return calls("V2_query_status").size() > 20; }));
    form->cmdClose_Click();
    // The small limit shows that the wait itself notices the close request instead of first
    // running to its own end.
    runToUnload(20);
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(shown.last(), "M52");
}

// Failures of the calls whose results are not examined: the exposure still completes.
TEST_F(AcquireFixture, E_FailuresOfUnexaminedCallsDoNotStopTheSequence)
{
    for (const char *function : {"V2_CheckAcquisitionStatus", "V2_query_progress", "V2_query_status", "V2_reset_state"}) {
        SCOPED_TRACE(function);
        TearDown();
        SetUp();
        openLink4030E();
        e->failNext(function, 1, 2);
        open();
        e->pressExposureSwitch();
        // The limit is higher than the usual 2000 to leave room for the steps that the failures
        // cost.
        EXPECT_TRUE(runUntil([this] { return framesWritten() == 1; }, 3000));
        EXPECT_FALSE(unloaded);
        form->cmdClose_Click();
        runToUnload();
        EXPECT_TRUE(unloaded);
    }
    // The stop's own calls failing still closes the dialog.
    for (const char *function : {"V2_reset_state", "V2_io_enable", "V2_set_debug"}) {
        SCOPED_TRACE(function);
        TearDown();
        SetUp();
        openLink4030E();
        // Debug is on so that the stop also has the library output to switch off; otherwise the
        // V2_set_debug turn would test nothing.
        Settings().Debug = 1;
        open();
        ASSERT_TRUE(form->RunPendingStep());
        // Set after the first step, so the start succeeds and only the calls made from then on
        // fail.
        e->failAlways(function, 1);
        form->cmdClose_Click();
        runToUnload();
        EXPECT_TRUE(unloaded);
        EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
    }
}

} // namespace
