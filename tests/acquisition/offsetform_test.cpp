/*
 * Drives OffsetForm through its calibration without waiting for its timers: a test opens a 4030R
 * or 4030E link, clicks start, then calls RunPendingStep until nothing is armed. Results are read
 * from the recorded panel calls, the message boxes, the dialog result and the stored time of the
 * last calibration. The stored time changes only on the success paths, so "N/A" afterwards marks a
 * run that failed, timed out or was cancelled.
 */
#include "acquisition/dialogrunner.h"
#include "acquisition/offsetform.h"
#include "panelfixture.h"
#include "qstringprint.h"
#include "platform/settingsstore.h"
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

class OffsetFixture : public PanelFixture
{
protected:
    // Reads the call log that PaxScanIndex selects, so the index must match the panel under test
    // at the moment of the call. Tests also use the size of the list as the number of calls.
    QStringList calls(const QString &function) const
    {
        QStringList out;
        const QList<PanelCall> &all = Settings().PaxScanIndex == 1 ? e->calls() : r->calls();
        for (const PanelCall &c : all)
            if (c.function == function)
                out << c.arguments;
        return out;
    }
    // Runs the dialog's armed steps until none is left (bounded).
    static void runAll(OffsetForm &form, int limit = 1000)
    {
        // The work is done in the loop condition. The limit turns a calibration that never ends
        // into a failed check instead of a hanging test.
        for (int i = 0; i < limit && form.RunPendingStep(); ++i) {
        }
    }
};

TEST_F(OffsetFixture, LoadShowsTheLastCalibrationAndWaitsForTheButton)
{
    {
        OffsetForm form;
        EXPECT_EQ(form.lblDateTime->text(), "N/A");
        EXPECT_FALSE(form.AutoStartTimer->isActive());
        EXPECT_TRUE(form.cmdStartCalibration->isEnabled());
        EXPECT_EQ(form.ProgressBar1->maximum(), 8);
    }
    // The label is expected to be filled as soon as the dialog is constructed, so a second dialog
    // is built after the setting is saved.
    SaveSetting("PaxScan", "Scanner", "Calibration", "01.02.2024 10:00");
    OffsetForm form;
    EXPECT_EQ(form.lblDateTime->text(), "01.02.2024 10:00");
}

TEST_F(OffsetFixture, IdleTriggerStartsByItselfOnlyWithAutomaticCalibration)
{
    PanelState().CalibrationDue = true;
    {
        // Without AutoCalibrate the constructor leaves the due flag set, so the second dialog
        // below still finds it.
        OffsetForm form;
        EXPECT_FALSE(form.AutoStartTimer->isActive());
        EXPECT_TRUE(PanelState().CalibrationDue);
    }
    Settings().AutoCalibrate = true;
    OffsetForm form;
    EXPECT_TRUE(form.AutoStartTimer->isActive());
    EXPECT_EQ(form.AutoStartTimer->interval(), 50);
    // Constructing the dialog uses up the flag, so one idle trigger arms one start.
    EXPECT_FALSE(PanelState().CalibrationDue);
}

TEST_F(OffsetFixture, R_CalibrationFollowsTheFramesStoresTheTimeAndCloses)
{
    openLink4030R();
    // Twelve frames are more than the bar's maximum of 8, so the run goes past the end of the bar.
    r->setCalibrationFrames(12);
    OffsetForm form;
    form.show();
    QStringList labels;
    form.cmdStartCalibration_Click();
    EXPECT_FALSE(form.cmdStartCalibration->isEnabled());
    ASSERT_TRUE(form.CalibrationRunning());
    EXPECT_EQ(form.PassTimer->interval(), 1000);
    // CalibrationRunning is tested first, so no further step is run once the calibration has
    // ended.
    while (form.CalibrationRunning() && form.RunPendingStep())
        labels << form.Label2->text();
    EXPECT_EQ(calls("V_offset_cal"), QStringList{"1"});
    EXPECT_EQ(r->callNames().mid(0, 3), (QStringList{"V_io_enable", "V_reset_state", "V_offset_cal"}));
    EXPECT_EQ(r->callNames().last(), "V_reset_state");
    // The bar stops at its maximum; the line goes on counting.
    EXPECT_EQ(form.ProgressBar1->value(), 8);
    EXPECT_TRUE(labels.contains("M3811"));
    EXPECT_EQ(form.Label2->text(), "M39");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_NE(OffsetForm::LastCalibrationText(), "N/A");
    EXPECT_TRUE(r->orderViolations().isEmpty()) << r->orderViolations().join("\n").toStdString();
}

TEST_F(OffsetFixture, E_CalibrationQueriesFirstInsideTheLoop)
{
    openLink4030E();
    e->setCalibrationFrames(3);
    OffsetForm form;
    form.cmdStartCalibration_Click();
    ASSERT_TRUE(form.CalibrationRunning());
    // The start itself makes only this call; progress is first queried by the first pass, which
    // gives three queries for three frames.
    EXPECT_EQ(e->callNames(), QStringList{"V2_offset_cal"});
    runAll(form);
    EXPECT_EQ(calls("V2_query_progress").size(), 3);
    EXPECT_FALSE(e->callNames().contains("V2_reset_state"));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_NE(OffsetForm::LastCalibrationText(), "N/A");
}

TEST_F(OffsetFixture, StartRefusedByTheLibraryShowsTheErrorAndKeepsTheDialogOpen)
{
    struct Case
    {
        qint16 model;
        const char *text;
    };
    for (const Case &c : {Case{0, "Error #23: M23"}, Case{1, "Error #23: M22\r\nError Selecting Mode"}}) {
        SCOPED_TRACE(c.model);
        // Each model gets a fresh fixture. The pair is called in this order because the framework
        // has already run SetUp before the body and runs TearDown after it.
        TearDown();
        SetUp();
        if (c.model == 0) {
            openLink4030R();
            r->failNext("V_offset_cal", 23);
        } else {
            openLink4030E();
            e->failNext("V2_offset_cal", 23);
        }
        OffsetForm form;
        form.cmdStartCalibration_Click();
        EXPECT_FALSE(form.CalibrationRunning());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, c.text);
        EXPECT_EQ(boxes.boxes[0].icon, MessageBoxes::Icon::Critical);
        EXPECT_EQ(boxes.boxes[0].title, "XRay");
        EXPECT_TRUE(form.cmdStartCalibration->isEnabled());
        EXPECT_EQ(OffsetForm::LastCalibrationText(), "N/A");
    }
}

TEST_F(OffsetFixture, E_ProgressFailureStopsNegativeResultCountsAsSuccess)
{
    openLink4030E();
    e->failNext("V2_query_progress", 4);
    {
        OffsetForm form;
        form.cmdStartCalibration_Click();
        runAll(form);
        EXPECT_FALSE(form.CalibrationRunning());
        ASSERT_EQ(boxes.texts(), QStringList{"Error #4: M47\r\nData Error"});
        EXPECT_TRUE(form.cmdStartCalibration->isEnabled());
        EXPECT_EQ(OffsetForm::LastCalibrationText(), "N/A");
    }
    boxes.boxes.clear();
    // The same link is used for a second run, so the panel is reset by hand after the failed one.
    ASSERT_EQ(V2_reset_state(), 0);
    // The sign decides: 4 above ended the run with a message, while -5 shows none and the dialog
    // is accepted.
    e->failNext("V2_query_progress", -5);
    OffsetForm form;
    form.cmdStartCalibration_Click();
    runAll(form);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(OffsetFixture, APanelThatNeverCompletesTimesOutResetsAndStoresNothing)
{
    for (qint16 model : {qint16(0), qint16(1)}) {
        SCOPED_TRACE(model);
        TearDown();
        SetUp();
        if (model == 0)
            openLink4030R();
        else
            openLink4030E();
        r->setStalled(true);
        e->setStalled(true);
        OffsetForm form;
        form.CalibrationTimeLimitMs = 3000;
        form.cmdStartCalibration_Click();
        int passes = 0;
        while (form.RunPendingStep())
            ++passes;
        // With a limit of 3000 ms, passes 1000 ms apart give 3 for the 4030R; 30 passes for the
        // 4030E correspond to 100 ms each.
        EXPECT_EQ(passes, model == 0 ? 3 : 30);
        EXPECT_FALSE(form.CalibrationRunning());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.startsWith("Error #30: Timed out")) << boxes.boxes[0].text.toStdString();
        // The 4030R is reset once before the calibration starts and again on the time-out; the
        // 4030E only on the time-out.
        EXPECT_EQ(calls(model == 0 ? "V_reset_state" : "V2_reset_state").size(), model == 0 ? 2 : 1);
        EXPECT_TRUE(form.cmdStartCalibration->isEnabled());
        EXPECT_EQ(OffsetForm::LastCalibrationText(), "N/A");
        EXPECT_TRUE(errorLog().contains(model == 0 ? "OffsetForm Calibrate4030R" : "OffsetForm Calibrate4030E"));
    }
}

TEST_F(OffsetFixture, ClosingTheDialogCancelsARunningCalibration)
{
    openLink4030R();
    OffsetForm form;
    form.show();
    form.cmdStartCalibration_Click();
    // One pass is run first, so that closing meets a calibration in progress.
    ASSERT_TRUE(form.RunPendingStep());
    ASSERT_TRUE(form.CalibrationRunning());
    form.close();
    EXPECT_FALSE(form.CalibrationRunning());
    EXPECT_FALSE(form.PassTimer->isActive());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(r->callNames().last(), "V_reset_state");
    EXPECT_EQ(OffsetForm::LastCalibrationText(), "N/A");
    // The panel takes exposures again.
    EXPECT_EQ(V_io_enable(1), 0);
}

TEST_F(OffsetFixture, CalibrationAfterTheIdleTriggerRunsBeforeTheDialogIsLeft)
{
    openLink4030R();
    Settings().AutoCalibrate = true;
    PanelState().CalibrationDue = true;
    int shown = 0;
    DialogRunner::setStandIn([&](QDialog &d) {
        ++shown;
        auto &form = static_cast<OffsetForm &>(d);
        // Nobody clicks the start button here: the first pending step is the automatic start armed
        // by the constructor, and the passes follow it.
        runAll(form);
        return form.result();
    });
    OffsetForm form;
    EXPECT_EQ(DialogRunner::exec(form), QDialog::Accepted);
    DialogRunner::setStandIn(nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(calls("V_offset_cal").size(), 1);
}

} // namespace
