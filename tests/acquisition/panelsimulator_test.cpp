/*
 * Exercises the simulated panels directly and checks that they accept the program's call order,
 * refuse other orders, and inject faults, stalls and status values as told. Two small drivers
 * repeat the polling loops of the 4030R and the 4030E, returning the library's write result or a
 * negative number of their own that tells where the loop stopped. Most tests start a simulator
 * through its driver, trigger an exposure or a fault, run a cycle and then look at the hand-over
 * file and the recorded order violations. Finished frames go to newimage.raw in a temporary
 * program folder, and that file has to be taken away before the next write can succeed.
 */
#include "platform/panelsimulator.h"
#include "platform/rawframe.h"
#include "tests/support/testenv.h"
#include "qstringprint.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

// The simulated panels keep the calling orders of the two panel libraries. The drivers below walk
// the orders the program uses (start-up, exposure, calibration, closing) the way the acquisition
// sequences poll, without their pauses.

namespace {

// The unnamed namespace keeps this class apart from the fixture of the same name in
// panelfixture.h. It provides just the folder; the simulators are created in the tests.
class PanelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>(false);
        // Opening a link fails for a missing folder, so the panel folder has to exist before
        // startUp runs.
        QDir().mkpath(folder->file("IMAGERs/1234-56/01_A"));
    }
    // The drive path is looked up below the temporary program folder, which is why the folder
    // created in SetUp satisfies it.
    QString imagerPath() const { return "C:\\IMAGERs\\1234-56"; }
    QString handOver() const { return folder->file("newimage.raw"); }
    std::unique_ptr<TempProgramFolder> folder;
};

// Polling driver for a 4030R that the test owns. The last values read stay in the members, so a
// test can inspect them after a cycle has ended.
struct R
{
    SimulatedVarianPanel &p;
    qint32 status = 0, ready = 0, count = 0, complete = 0, third = 0, fourth = 0;

    void startUp(const QString &path)
    {
        // The order is part of the check: link, mode, corrections, I/O off, then a first status
        // query.
        ASSERT_EQ(p.open_link(0, path, "", 0), 0);
        ASSERT_EQ(p.select_mode(1), 0);
        ASSERT_EQ(p.set_correction(1, 1, 1, 1), 0);
        ASSERT_EQ(p.io_enable(0), 0);
        ASSERT_EQ(p.io_query_status(status, ready), 0);
    }
    // One exposure cycle: enable, poll, permit, follow the read-out, write. Returns the result of
    // the write, or -1 when no frame completed within maxPolls.
    qint32 exposureCycle(int maxPolls)
    {
        bool acquired = false;
        // Cleared per cycle, because a complete flag left from the previous image would let an
        // idle run fall through to the write.
        count = complete = 0;
        // The driver's own codes: -2 for a refused enable, -3 for a failed status query, -4 for an
        // aborted panel.
        if (p.io_enable(1) != 0)
            return -2;
        // Completion alone does not end the loop; status 2 must also have been seen, so the panel
        // passes through its acquired state before the write.
        for (int poll = 0; poll < maxPolls && !(complete && acquired); ++poll) {
            if (p.io_query_status(status, ready) != 0)
                return -3;
            // Ready 1 is the panel asking for permission. Permitting at another moment is refused
            // as a state error.
            if (ready == 1)
                p.io_permit_exposure();
            // Status 0 with ready 0 is standby: nothing is being read out, so the progress query
            // is skipped.
            if (ready == 0 && status == 0)
                continue;
            p.queryProgress(count, complete, third, fourth);
            // Outside standby a poll reads the status twice, so it can use up two queued states.
            p.io_query_status(status, ready);
            // Status 6 lasts until a reset, so the driver resets before giving up; otherwise the
            // next cycle would meet the same abort.
            if (status == 6) {
                p.reset_state();
                return -4;
            }
            if (status == 2)
                acquired = true;
        }
        if (!complete)
            return -1;
        return p.writeImageToFile();
    }
};

// Polling driver for a 4030E. InitAcquisition is not part of startUp, so a test must call it
// before the first cycle.
struct E
{
    SimulatedVarianLanPanel &p;
    qint32 status = 0, ready = 0, count = 0, complete = 0, third = 0, rfp = 0;

    void startUp(const QString &path)
    {
        ASSERT_EQ(p.open_link(path), 0);
        ASSERT_EQ(p.set_debug(1), 0);
        ASSERT_EQ(p.select_mode(1), 0);
        ASSERT_EQ(p.SetFrameRate(1, 1.5), 0);
    }
    // One cycle of the 4030E sequence; the write's result, -1 when the wait for readiness ran out,
    // -4 when the panel was reset in the exposure loop, -5 when the exposure loop ran out.
    qint32 cycle(int maxPolls)
    {
        count = complete = rfp = 0;
        int waits = 0;
        // First phase: wait until the panel is ready for a pulse. The count is tested before
        // polling, so a limit of 20 gives 19 polls and then -1.
        while (rfp == 0) {
            if (++waits >= maxPolls)
                return -1;
            p.CheckAcquisitionStatus();
            p.query_progress(count, complete, third, rfp);
        }
        int polls = 0;
        // Second phase: follow the exposure until a frame is complete. Here the limit is exceeded
        // only after maxPolls full rounds.
        while (complete == 0) {
            if (++polls > maxPolls)
                return -5;
            p.query_status(status, ready);
            // An abort and a fall back to idle are treated alike: reset the panel and let the
            // caller start a new cycle.
            if (status == 6 || (status == 0 && ready == 0)) {
                p.reset_state();
                return -4;
            }
            p.query_progress(count, complete, third, rfp);
        }
        const qint32 rc = p.writeImageToFile();
        // At least one query is made after the write, then up to nine more until the status reads
        // 0. A failed write has to reach standby as well.
        for (int i = 0; i < 10 && (i == 0 || status != 0); ++i)
            p.query_status(status, ready);
        EXPECT_EQ(status, 0) << "the panel returns to standby after the write";
        return rc;
    }
    void stop(bool debug)
    {
        // Debug output is switched off only if it was on, before the reset; disabling I/O comes
        // last and ends the acquisition.
        if (debug)
            p.set_debug(0);
        p.reset_state();
        p.io_enable(0);
    }
};

} // namespace

TEST_F(PanelFixture, NoLibraryAnswersEveryCallWithAnError)
{
    NoVarianLibrary r;
    NoVarianLanLibrary e;
    // Starting at 7 makes an output that is not written visible in the sum below.
    qint32 a = 7, b = 7, c = 7, d = 7;
    const qint32 results[] = {
        r.open_link(0, imagerPath(), "", 0), r.select_mode(1), r.set_correction(1, 1, 1, 1), r.io_enable(1),
        r.io_query_status(a, b), r.io_permit_exposure(), r.queryProgress(a, b, c, d), r.offset_cal(0),
        r.reset_state(), r.writeImageToFile(), r.close_link(0), r.get_current_mode(a),
        e.open_link(imagerPath()), e.set_debug(1), e.select_mode(1), e.SetFrameRate(1, 1.0), e.offset_cal(1),
        e.query_progress(a, b, c, d), e.InitAcquisition(), e.CheckAcquisitionStatus(), e.query_status(a, b),
        e.writeImageToFile(), e.reset_state(), e.io_enable(0), e.close_link(), e.get_current_mode(a), e.CheckRecLink(),
    };
    for (qint32 rc : results)
        EXPECT_EQ(rc, kPanelNoLibrary);
    EXPECT_EQ(a + b + c + d, 0) << "outputs are cleared, never left undefined";
    EXPECT_FALSE(QFileInfo::exists(handOver()));
}

TEST_F(PanelFixture, LibraryChoiceFollowsTheEnvironment)
{
    // The variable matters when a library is chosen. Passing nullptr drops the installed one so
    // that the next use chooses again, which is why both calls are repeated after the variable is
    // removed.
    qputenv("XRAY_PANEL_LIBRARY", "none");
    setVarianLibrary(nullptr);
    setVarianLanLibrary(nullptr);
    EXPECT_EQ(V_open_link(0, imagerPath(), "", 0), kPanelNoLibrary);
    EXPECT_EQ(V2_open_link(imagerPath()), kPanelNoLibrary);
    qunsetenv("XRAY_PANEL_LIBRARY");
    setVarianLibrary(nullptr);
    setVarianLanLibrary(nullptr);
    EXPECT_NE(dynamic_cast<SimulatedVarianPanel *>(&varianLibrary()), nullptr);
    EXPECT_NE(dynamic_cast<SimulatedVarianLanPanel *>(&varianLanLibrary()), nullptr);
    // The exported functions reach the installed library.
    auto sim = std::make_shared<SimulatedVarianPanel>();
    setVarianLibrary(sim);
    EXPECT_EQ(V_open_link(0, imagerPath(), "", 0), 0);
    EXPECT_EQ(V_close_link(0), 0);
    EXPECT_EQ(sim->callNames(), QStringList({"V_open_link", "V_close_link"}));
    // Uninstalls the local simulator so that later tests do not go on using it.
    setVarianLibrary(nullptr);
}

TEST_F(PanelFixture, Panel4030RStartUpExposureAndClose)
{
    SimulatedVarianPanel p;
    // Three frames make one image, so the progress count ends at 3 below.
    p.setFramesPerImage(3);
    R r{p};
    r.startUp(imagerPath());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.ready, 0);
    // This idle cycle leaves I/O enabled; the next one enables it again, which the panel accepts.
    EXPECT_EQ(r.exposureCycle(10), -1) << "no exposure without the switch";
    p.pressExposureSwitch();
    ASSERT_EQ(r.exposureCycle(20), 0);
    EXPECT_EQ(p.framesWritten(), 1);
    EXPECT_EQ(QFileInfo(handOver()).size(), RawFrame::kBytes);
    // The part file must be gone once the finished image is in place.
    EXPECT_FALSE(QFileInfo::exists(RawFrame::partFileName(handOver())));
    EXPECT_EQ(r.count, 3);

    // The states the panel went through, in order, without repeats.
    QStringList states;
    // Repeated polls in the same state are collapsed. A recorded query reads "-> status, ready".
    for (const PanelCall &c : p.calls())
        if (c.function == "V_io_query_status" && (states.isEmpty() || states.last() != c.arguments))
            states << c.arguments;
    // The expected list is cut to the length seen, because the cycle may end before the closing
    // standby is polled. The next check still demands the first four states, up to the acquired
    // frame.
    EXPECT_EQ(states, QStringList({"-> 0, 0", "-> 1, 1", "-> 3, 2", "-> 2, 4", "-> 0, 0"}).mid(0, states.size()));
    EXPECT_GE(states.size(), 4);
    EXPECT_EQ(p.calls().last().function, "V_writeImageToFile");

    EXPECT_EQ(p.io_enable(0), 0);
    EXPECT_EQ(p.close_link(0), 0);
    EXPECT_TRUE(p.orderViolations().isEmpty()) << p.orderViolations().join("\n").toStdString();
}

TEST_F(PanelFixture, Panel4030RRefusesCallsOutOfOrder)
{
    SimulatedVarianPanel p;
    qint32 s, rd, a, b, c, d;
    struct Case { const char *what; std::function<qint32()> call; qint32 expected; } beforeLink[] = {
        {"select before open", [&] { return p.select_mode(1); }, kPanelStateError},
        {"enable before open", [&] { return p.io_enable(1); }, kPanelStateError},
        {"status before open", [&] { return p.io_query_status(s, rd); }, kPanelStateError},
        {"close before open", [&] { return p.close_link(0); }, kPanelStateError},
        {"open a missing folder", [&] { return p.open_link(0, "C:\\IMAGERs\\9999-99", "", 0); }, kPanelDirectoryNotFound},
    };
    for (const auto &c : beforeLink)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    // Four of the five refusals are order violations; the missing folder is an ordinary error and
    // is not counted.
    EXPECT_EQ(p.orderViolations().size(), 4);

    R r{p};
    r.startUp(imagerPath());
    // Most of these depend on an open link, so they run after startUp: a second open, a permission
    // nobody asked for, a write without a frame and two bad values.
    struct Case2 { const char *what; std::function<qint32()> call; qint32 expected; } linked[] = {
        {"open twice", [&] { return p.open_link(0, imagerPath(), "", 0); }, kPanelStateError},
        {"permit unasked", [&] { return p.io_permit_exposure(); }, kPanelStateError},
        {"write without a frame", [&] { return p.writeImageToFile(); }, kPanelNoImage},
        {"bad enable value", [&] { return p.io_enable(2); }, kPanelBadParameter},
        {"negative mode", [&] { return p.select_mode(-1); }, kPanelModeError},
    };
    for (const auto &c : linked)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    ASSERT_EQ(p.io_enable(1), 0);
    EXPECT_EQ(p.offset_cal(1), kPanelStateError) << "calibration needs I/O disabled first";
    // Disabling I/O and resetting is the order that makes offset_cal acceptable after it was just
    // refused.
    ASSERT_EQ(p.io_enable(0), 0);
    ASSERT_EQ(p.reset_state(), 0);
    ASSERT_EQ(p.offset_cal(1), 0);
    EXPECT_EQ(p.io_enable(1), kPanelStateError) << "no exposure while calibrating";
    (void)a; (void)b; (void)c; (void)d;
}

TEST_F(PanelFixture, Panel4030ROffsetCalibrationAndStall)
{
    SimulatedVarianPanel p;
    p.setCalibrationFrames(8);
    R r{p};
    r.startUp(imagerPath());
    ASSERT_EQ(p.io_enable(0), 0);
    ASSERT_EQ(p.reset_state(), 0);
    ASSERT_EQ(p.offset_cal(1), 0);
    qint32 count = 0, complete = 0, c3, c4;
    QList<qint32> counts;
    // Each query advances the calibration by one frame, so the eight configured frames give the
    // counts 1 to 8. The limit of 20 stops a run that does not complete.
    while (!complete && counts.size() < 20) {
        p.queryProgress(count, complete, c3, c4);
        counts << count;
    }
    EXPECT_EQ(counts, QList<qint32>({1, 2, 3, 4, 5, 6, 7, 8}));
    // The reset closes the finished calibration, so the next offset_cal starts without an order
    // violation.
    ASSERT_EQ(p.reset_state(), 0);
    EXPECT_TRUE(p.orderViolations().isEmpty());

    // A hanging panel: the calibration never completes, nor does an exposure.
    p.setStalled(true);
    ASSERT_EQ(p.offset_cal(1), 0);
    // Fifty queries are far more than the eight frames needed, so a complete flag still at 0 shows
    // the stall and not a short wait.
    for (int i = 0; i < 50; ++i)
        p.queryProgress(count, complete, c3, c4);
    EXPECT_EQ(complete, 0);
    ASSERT_EQ(p.reset_state(), 0);
    p.pressExposureSwitch();
    EXPECT_EQ(r.exposureCycle(50), -1);
    // The switch was noticed and the exposure permitted; the stall bites in the read-out that
    // follows.
    EXPECT_EQ(r.ready, 2) << "permitted, but the frame never comes";
}

TEST_F(PanelFixture, Panel4030RFaultsAndReportedStates)
{
    SimulatedVarianPanel p;
    R r{p};
    r.startUp(imagerPath());
    p.failNext("V_io_enable", 5);
    EXPECT_EQ(p.io_enable(1), 5);
    EXPECT_EQ(p.io_enable(1), 0) << "failNext fails once";
    p.failAlways("V_io_query_status", 17);
    qint32 s = 9, rd = 9;
    EXPECT_EQ(p.io_query_status(s, rd), 17);
    EXPECT_EQ(p.io_query_status(s, rd), 17);
    // A code of 0 lifts the permanent failure, and the query works again.
    p.failAlways("V_io_query_status", 0);
    EXPECT_EQ(p.io_query_status(s, rd), 0);

    // Reported states come first, one per query; then the panel's own state again.
    p.queueStatus(6, 0);
    p.queueStatus(0, 5);
    p.io_query_status(s, rd);
    EXPECT_EQ(std::make_pair(s, rd), std::make_pair(6, 0));
    p.io_query_status(s, rd);
    EXPECT_EQ(std::make_pair(s, rd), std::make_pair(0, 5));
    p.io_query_status(s, rd);
    EXPECT_EQ(std::make_pair(s, rd), std::make_pair(0, 0));

    // An abort lasts until the reset.
    p.abortExposure(5);
    p.io_query_status(s, rd);
    // The second query matters: a queued state would be used up by the first, but the abort is
    // still reported.
    p.io_query_status(s, rd);
    EXPECT_EQ(std::make_pair(s, rd), std::make_pair(6, 5));
    p.reset_state();
    p.io_query_status(s, rd);
    EXPECT_EQ(std::make_pair(s, rd), std::make_pair(0, 0));

    // Auto exposure: once per enabling, after the given number of standby queries.
    p.io_enable(0);
    p.setAutoExposure(3);
    ASSERT_EQ(r.exposureCycle(30), 0);
    // The driver does not disable I/O between cycles, so its second enable starts no new session
    // and no further exposure comes.
    EXPECT_EQ(r.exposureCycle(30), -1) << "one exposure per session";
    EXPECT_TRUE(p.orderViolations().isEmpty()) << p.orderViolations().join("\n").toStdString();
}

TEST_F(PanelFixture, HandOverFileIsNeverOverwritten)
{
    SimulatedVarianPanel p;
    R r{p};
    r.startUp(imagerPath());
    QFile old(handOver());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // These 14 bytes mark the file as the old one; the size checks below rely on that length.
    old.write("previous frame");
    old.close();

    p.setHandOverWait(150);
    p.pressExposureSwitch();
    QElapsedTimer t;
    t.start();
    // The old file is not taken within 150 ms, so the write gives up instead of replacing it.
    EXPECT_EQ(r.exposureCycle(20), kPanelTimedOut);
    EXPECT_GE(t.elapsed(), 150);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(QFileInfo(handOver()).size(), 14) << "the file not yet taken stays as it was";
    EXPECT_FALSE(QFileInfo::exists(RawFrame::partFileName(handOver())));
    EXPECT_FALSE(p.lastWriteError().isEmpty());

    // The frame is kept: once the watcher has taken the file, the next write hands it over.
    int slices = 0;
    // The callback runs once per slice of the wait. On the third it moves the old file away, and
    // since the write then goes ahead, the count stays at 3.
    p.setHandOverWait(1000, [&](int) {
        if (++slices == 3)
            QFile::rename(handOver(), folder->file("taken.raw"));
    });
    // No new exposure is made: the frame refused before is still held and is written now.
    EXPECT_EQ(p.writeImageToFile(), 0);
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(QFileInfo(handOver()).size(), RawFrame::kBytes);
    EXPECT_EQ(QFileInfo(folder->file("taken.raw")).size(), 14);
    EXPECT_TRUE(p.orderViolations().isEmpty()) << p.orderViolations().join("\n").toStdString();
}

TEST_F(PanelFixture, HandOverWaitLetsTheWindowEventsRun)
{
    // The write waits with the event loop running, so the watcher's timer can take the file.
    SimulatedVarianLanPanel p;
    E e{p};
    e.startUp(imagerPath());
    ASSERT_EQ(p.InitAcquisition(), 0);
    QFile old(handOver());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous frame");
    old.close();
    // The timer fires only if the write processes events while it waits. A blocking wait would
    // leave the old file in place and end in a time-out.
    QTimer::singleShot(60, [this] { QFile::rename(handOver(), folder->file("taken.raw")); });
    p.pressExposureSwitch();
    EXPECT_EQ(e.cycle(20), 0);
    EXPECT_EQ(QFileInfo(handOver()).size(), RawFrame::kBytes);
    EXPECT_TRUE(QFileInfo::exists(folder->file("taken.raw")));
}

TEST_F(PanelFixture, Panel4030EStartUpAcquisitionAndStop)
{
    SimulatedVarianLanPanel p;
    E e{p};
    e.startUp(imagerPath());
    EXPECT_DOUBLE_EQ(p.frameRate(), 1.5);
    EXPECT_TRUE(p.debugOn());
    // The first of two deliberate refusals counted at the end: the status check needs an
    // initialised acquisition.
    EXPECT_EQ(p.CheckAcquisitionStatus(), kPanelStateError) << "no acquisition initialised yet";
    ASSERT_EQ(p.InitAcquisition(), 0);
    p.pressExposureSwitch();
    ASSERT_EQ(e.cycle(20), 0);
    EXPECT_EQ(QFileInfo(handOver()).size(), RawFrame::kBytes);
    // The second exposure of the same session, once the watcher took the first frame.
    QFile::remove(handOver());
    // One InitAcquisition serves several exposures, so it is not repeated here.
    p.pressExposureSwitch();
    ASSERT_EQ(e.cycle(20), 0);
    EXPECT_EQ(p.framesWritten(), 2);
    e.stop(true);
    EXPECT_EQ(p.CheckAcquisitionStatus(), kPanelStateError) << "io_enable(0) ends the acquisition";
    EXPECT_EQ(p.close_link(), 0);

    const QStringList names = p.callNames();
    EXPECT_EQ(names.mid(0, 4), QStringList({"V2_open_link", "V2_set_debug", "V2_select_mode", "V2_SetFrameRate"}));
    // The tail consists of the three calls of stop, the refused status check and the close.
    EXPECT_EQ(names.mid(names.size() - 5), QStringList({"V2_set_debug", "V2_reset_state", "V2_io_enable",
                                                        "V2_CheckAcquisitionStatus", "V2_close_link"}));
    // Only the two refusals above are out of order.
    EXPECT_EQ(p.orderViolations().size(), 2) << p.orderViolations().join("\n").toStdString();
}

TEST_F(PanelFixture, Panel4030EAbortIdleTimeoutAndCalibration)
{
    SimulatedVarianLanPanel p;
    E e{p};
    e.startUp(imagerPath());
    ASSERT_EQ(p.InitAcquisition(), 0);
    // Idle in the exposure loop (status 0, ready 0): reset and a new cycle.
    p.queueStatus(0, 0);
    EXPECT_EQ(e.cycle(20), -4);
    // Aborted panel: reset, then a normal exposure.
    p.queueStatus(6, 0);
    EXPECT_EQ(e.cycle(20), -4);
    // The resets after both -4 results keep the acquisition alive, so a normal exposure works
    // without another InitAcquisition.
    p.pressExposureSwitch();
    EXPECT_EQ(e.cycle(20), 0);
    // A panel that never becomes ready for a pulse: the wait runs out.
    p.setStalled(true);
    EXPECT_EQ(e.cycle(30), -1);
    p.setStalled(false);
    p.failNext("V2_writeImageToFile", 39);
    // The earlier image is removed so that the injected code 39 is the one reason for the write to
    // fail.
    QFile::remove(handOver());
    p.pressExposureSwitch();
    EXPECT_EQ(e.cycle(20), 39) << "an injected write failure reaches the caller";
    // Ends the acquisition, which has to happen before the calibration can start.
    e.stop(false);

    EXPECT_EQ(p.offset_cal(1), 0);
    qint32 count = 0, complete = 0, c3, rfp;
    int n = 0;
    // The loop ends on completion after the 4 frames this panel uses unless told otherwise; 20
    // rounds are the upper limit.
    while (!complete && n++ < 20)
        EXPECT_EQ(p.query_progress(count, complete, c3, rfp), 0);
    EXPECT_EQ(count, 4);
    // No reset is made in between: completing the calibration is enough for a new acquisition.
    EXPECT_EQ(p.InitAcquisition(), 0) << "a finished calibration frees the panel";
    EXPECT_TRUE(p.orderViolations().isEmpty()) << p.orderViolations().join("\n").toStdString();

    // Bad values at start-up.
    EXPECT_EQ(p.SetFrameRate(1, 0.0), kPanelBadParameter);
    EXPECT_EQ(p.select_mode(-1), kPanelModeError);
}
