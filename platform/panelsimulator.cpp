/*
 * Simulates two detector panels, one behind V_ calls and one behind V2_ calls, as state machines
 * that move on with the caller's calls instead of with time. Their common base holds the injected
 * faults, queued status answers, call log, list of violations and the hand-over of a frame as a
 * file. A V_ image runs through enabling I/O, polling the status until permission is asked,
 * permitting, polling until acquired, polling the progress until complete, and writing. A V2_
 * image needs a selected mode, InitAcquisition and repeated CheckAcquisitionStatus instead of the
 * permission.
 */
#include "panelsimulator.h"
#include "programfolder.h"
#include "rawframe.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

// ---------------------------------------------------------------------------------------------
// Shared behaviour

void PanelSimulator::failNext(const QString &function, qint32 code, int times)
{
    // Replaces an earlier fault of the same function. takeFault counts down after use: with times
    // 2 the first call leaves 1 and the second removes the entry. A times of 0 or less still fails
    // one call.
    Fault &f = m_faults[function];
    f.code = code;
    f.times = times;
    f.always = false;
}

void PanelSimulator::failAlways(const QString &function, qint32 code)
{
    // Code 0 means "no longer fail" here, whereas failNext with code 0 makes the call return 0
    // without doing its work.
    if (code == 0) {
        m_faults.remove(function);
        return;
    }
    m_faults[function] = Fault{code, 0, true};
}

void PanelSimulator::clearFaults()
{
    m_faults.clear();
    m_queuedStatus.clear();
}

void PanelSimulator::queueStatus(qint32 status, qint32 ready)
{
    m_queuedStatus.append({status, ready});
}

void PanelSimulator::setHandOverWait(int maxMs, std::function<void(int)> waitSlice)
{
    // A limit of 0 makes handOver give up at once when the previous file is still there. An empty
    // waitSlice selects the built-in wait of runEventsFor.
    m_handOverWaitMs = qMax(0, maxMs);
    m_waitSlice = std::move(waitSlice);
}

QString PanelSimulator::handOverPath()
{
    return ProgramFolder::mapWindowsPath("C:\\newimage.raw");
}

QStringList PanelSimulator::callNames() const
{
    QStringList names;
    for (const PanelCall &c : m_calls)
        names << c.function;
    return names;
}

bool PanelSimulator::takeFault(const QString &function, qint32 &code)
{
    // Functions are matched by the exact name that is also logged, such as "V_open_link". code
    // stays untouched when no fault is set.
    auto it = m_faults.find(function);
    if (it == m_faults.end())
        return false;
    code = it->code;
    if (!it->always && --it->times <= 0)
        m_faults.erase(it);
    return true;
}

qint32 PanelSimulator::record(const QString &function, const QString &arguments, qint32 result)
{
    // Hands the result back so that a call can be logged and answered in one return statement.
    m_calls.append(PanelCall{function, arguments, result});
    return result;
}

qint32 PanelSimulator::refuse(const QString &function, const QString &arguments, const QString &why)
{
    // For calls made in a wrong state or order: they are logged like others and also listed as
    // violations. Errors that a correct caller can meet, such as a missing folder, go through
    // record alone.
    m_violations << function + "(" + arguments + "): " + why;
    return record(function, arguments, kPanelStateError);
}

bool PanelSimulator::takeQueuedStatus(qint32 &status, qint32 &ready)
{
    if (m_queuedStatus.isEmpty())
        return false;
    // Answers are used up in the order they were queued, one per status query.
    const auto pair = m_queuedStatus.takeFirst();
    status = pair.first;
    ready = pair.second;
    return true;
}

bool PanelSimulator::linkFolderExists(const QString &imagerPath) const
{
    return !imagerPath.isEmpty() && QFileInfo(ProgramFolder::mapWindowsPath(imagerPath)).isDir();
}

static void runEventsFor(int ms)
{
    QCoreApplication *app = QCoreApplication::instance();
    // On the application's thread the wait must keep events running, or a reader of the file
    // living on that thread could never take it. Other threads simply sleep.
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        QThread::msleep(ulong(ms));
    }
}

qint32 PanelSimulator::handOver(quint32 seed)
{
    const QString target = handOverPath();
    QElapsedTimer waited;
    waited.start();
    // The path holds one frame at a time: the file's presence means that the reader has not taken
    // the previous one, which must not be overwritten.
    while (QFileInfo::exists(target)) {
        if (waited.elapsed() >= m_handOverWaitMs) {
            m_lastWriteError = "the previous frame was not taken from " + target;
            return kPanelTimedOut;
        }
        // Short slices notice the removal of the file soon. With 50 ms allowed and 45 gone the
        // slice is 6 ms; the extra millisecond carries the wait past the limit, so that the next
        // round ends it.
        const int slice = int(qMin<qint64>(20, m_handOverWaitMs - waited.elapsed() + 1));
        if (m_waitSlice)
            m_waitSlice(slice);
        else
            runEventsFor(slice);
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    const std::vector<quint16> frame = RawFrame::makeRadiograph(RawFrame::kWidth, RawFrame::kHeight, m_maxValue, seed);
    QString error;
    if (!RawFrame::writeRawFile(target, frame, &error)) {
        m_lastWriteError = error;
        return kPanelWriteError;
    }
    m_lastWriteError.clear();
    // Counts only frames that were written; a timeout or a write error returns before this and
    // leaves its reason in m_lastWriteError.
    ++m_framesWritten;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 4030R

#define FAULT(name, args)                          \
    do {                                           \
        qint32 code_;                              \
        if (takeFault(name, code_))                \
            return record(name, args, code_);      \
    } while (0)

void SimulatedVarianPanel::abortExposure(qint32 ready)
{
    // Takes effect from whatever phase the panel is in. Status queries then report 6 and the given
    // ready value until V_reset_state or V_close_link.
    m_phase = Phase::Aborted;
    m_abortReady = ready;
}

void SimulatedVarianPanel::toStandby()
{
    // Leaves m_io, m_mode and the arming of the automatic exposure alone, so after a written image
    // the panel can be asked for the next one without enabling I/O again.
    m_phase = Phase::Standby;
    m_exposureQueries = 0;
    m_frames = 0;
    m_complete = 0;
}

qint32 SimulatedVarianPanel::open_link(qint32 flags, const QString &imagerPath, const QString &option, qint32 reserved)
{
    const QString args = QString("%1, \"%2\", \"%3\", %4").arg(flags).arg(imagerPath, option).arg(reserved);
    // FAULT returns from the calling method. It stands before the state checks, so an injected
    // code wins over a missing link and the call changes no panel state.
    FAULT("V_open_link", args);
    if (m_link)
        return refuse("V_open_link", args, "the link is open already");
    if (!linkFolderExists(imagerPath))
        return record("V_open_link", args, kPanelDirectoryNotFound);
    m_link = true;
    m_io = false;
    toStandby();
    return record("V_open_link", args, 0);
}

qint32 SimulatedVarianPanel::select_mode(qint32 mode)
{
    const QString args = QString::number(mode);
    FAULT("V_select_mode", args);
    if (!m_link)
        return refuse("V_select_mode", args, "no link");
    // An acquired frame does not block a mode change; only a running exposure or calibration does.
    if (m_phase == Phase::Exposing || m_phase == Phase::Calibrating)
        return refuse("V_select_mode", args, "the panel is busy");
    if (mode < 0)
        return record("V_select_mode", args, kPanelModeError);
    m_mode = mode;
    return record("V_select_mode", args, 0);
}

qint32 SimulatedVarianPanel::set_correction(qint32 offset, qint32 gain, qint32 defect, qint32 line)
{
    const QString args = QString("%1, %2, %3, %4").arg(offset).arg(gain).arg(defect).arg(line);
    FAULT("V_set_correction", args);
    if (!m_link)
        return refuse("V_set_correction", args, "no link");
    return record("V_set_correction", args, 0);
}

qint32 SimulatedVarianPanel::io_enable(qint32 enable)
{
    const QString args = QString::number(enable);
    FAULT("V_io_enable", args);
    if (!m_link)
        return refuse("V_io_enable", args, "no link");
    if (enable != 0 && enable != 1)
        return record("V_io_enable", args, kPanelBadParameter);
    if (enable == 1) {
        if (m_phase == Phase::Calibrating)
            return refuse("V_io_enable", args, "an offset calibration is running");
        // Enabling twice must not arm the automatic exposure again: it gives one request for each
        // change from off to on.
        if (!m_io) {
            m_io = true;
            m_autoArmed = m_autoExposureQueries > 0;
            m_standbyQueries = 0;
        }
    } else {
        m_io = false;
        // Switching I/O off drops a request or a running exposure, but an acquired frame stays
        // available for writing.
        if (m_phase == Phase::AwaitingPermission || m_phase == Phase::Exposing)
            toStandby();
    }
    return record("V_io_enable", args, 0);
}

qint32 SimulatedVarianPanel::io_query_status(qint32 &status, qint32 &ready)
{
    // Cleared first, so that a failed or refused query hands out zeros and no stale values.
    status = ready = 0;
    FAULT("V_io_query_status", "");
    if (!m_link)
        return refuse("V_io_query_status", "", "no link");
    // A queued answer hides the real phase and also holds it: no counter moves and a pressed
    // switch waits for the next real query.
    if (takeQueuedStatus(status, ready))
        return record("V_io_query_status", QString("-> %1, %2").arg(status).arg(ready), 0);
    switch (m_phase) {
    case Phase::Standby:
        if (m_io) {
            // The hand switch comes before the automatic request and leaves that one armed. With
            // m_autoExposureQueries at 3, the third standby query with I/O enabled raises the
            // request.
            if (m_switchPressed) {
                m_switchPressed = false;
                m_phase = Phase::AwaitingPermission;
            } else if (m_autoArmed && ++m_standbyQueries >= m_autoExposureQueries) {
                m_autoArmed = false;
                m_phase = Phase::AwaitingPermission;
            }
        }
        break;
    case Phase::Exposing:
        // The first two queries after the permission still report the exposure; the third ends it.
        // A stalled panel stays here.
        if (!m_stalled && ++m_exposureQueries > 2) {
            m_phase = Phase::Acquired;
            m_frames = m_complete = 0;
            // The seed is fixed once per exposure, so a repeated write hands over the same frame.
            m_frameSeed = m_nextSeed++;
        }
        break;
    default:
        break;
    }
    // A second switch, because the phase may just have changed: the query that causes a change
    // already reports the new phase.
    switch (m_phase) {
    case Phase::Standby: status = 0; ready = 0; break;
    case Phase::AwaitingPermission: status = 1; ready = 1; break;
    case Phase::Exposing: status = 3; ready = 2; break;
    case Phase::Acquired: status = 2; ready = 4; break;
    case Phase::Aborted: status = 6; ready = m_abortReady; break;
    case Phase::Calibrating: status = 3; ready = 0; break;
    }
    return record("V_io_query_status", QString("-> %1, %2").arg(status).arg(ready), 0);
}

qint32 SimulatedVarianPanel::io_permit_exposure()
{
    FAULT("V_io_permit_exposure", "");
    if (!m_link)
        return refuse("V_io_permit_exposure", "", "no link");
    if (m_phase != Phase::AwaitingPermission)
        return refuse("V_io_permit_exposure", "", "the panel does not ask for permission");
    // The request is used up by this; a second permit without a new request is refused.
    m_phase = Phase::Exposing;
    m_exposureQueries = 0;
    return record("V_io_permit_exposure", "", 0);
}

qint32 SimulatedVarianPanel::queryProgress(qint32 &count, qint32 &complete, qint32 &third, qint32 &fourth)
{
    count = complete = third = fourth = 0;
    FAULT("V_queryProgress", "");
    if (!m_link)
        return refuse("V_queryProgress", "", "no link");
    const int needed = m_phase == Phase::Calibrating ? m_calibrationFrames : m_framesPerImage;
    // Each query stands for one more frame. With 3 needed, the answers are 1, 0 then 2, 0 then 3,
    // 1; after that the count stands still, as m_complete is set. In other phases the query only
    // reads the counters.
    if ((m_phase == Phase::Acquired || m_phase == Phase::Calibrating) && !m_stalled && !m_complete) {
        ++m_frames;
        m_complete = m_frames >= needed ? 1 : 0;
    }
    count = m_frames;
    complete = m_complete;
    return record("V_queryProgress", QString("-> %1, %2").arg(count).arg(complete), 0);
}

qint32 SimulatedVarianPanel::offset_cal(qint32 mode)
{
    const QString args = QString::number(mode);
    FAULT("V_offset_cal", args);
    if (!m_link)
        return refuse("V_offset_cal", args, "no link");
    if (m_io)
        return refuse("V_offset_cal", args, "I/O is enabled");
    if (m_phase != Phase::Standby)
        return refuse("V_offset_cal", args, "the panel is not in standby");
    if (mode < 0)
        return record("V_offset_cal", args, kPanelModeError);
    toStandby();
    // Set after toStandby, which has zeroed the frame counters for the calibration. The phase does
    // not end by itself when the last frame is counted: V_reset_state or V_close_link leads back
    // to standby.
    m_phase = Phase::Calibrating;
    return record("V_offset_cal", args, 0);
}

qint32 SimulatedVarianPanel::reset_state()
{
    FAULT("V_reset_state", "");
    if (!m_link)
        return refuse("V_reset_state", "", "no link");
    toStandby();
    return record("V_reset_state", "", 0);
}

qint32 SimulatedVarianPanel::writeImageToFile()
{
    FAULT("V_writeImageToFile", "");
    if (!m_link)
        return refuse("V_writeImageToFile", "", "no link");
    // Being acquired is not enough: V_queryProgress must have been polled until it reported
    // complete. This counts as a violation but answers with its own code, so refuse is not used.
    if (m_phase != Phase::Acquired || !m_complete) {
        m_violations << "V_writeImageToFile(): no complete frame";
        return record("V_writeImageToFile", "", kPanelNoImage);
    }
    // A frame that cannot be handed over stays acquired: the next write tries again.
    const qint32 rc = handOver(m_frameSeed);
    if (rc == 0)
        toStandby();
    return record("V_writeImageToFile", "", rc);
}

qint32 SimulatedVarianPanel::close_link(qint32 reserved)
{
    const QString args = QString::number(reserved);
    FAULT("V_close_link", args);
    if (!m_link)
        return refuse("V_close_link", args, "no link");
    m_link = false;
    m_io = false;
    toStandby();
    return record("V_close_link", args, 0);
}

qint32 SimulatedVarianPanel::get_current_mode(qint32 &mode)
{
    mode = 0;
    FAULT("V_get_current_mode", "");
    if (!m_link)
        return refuse("V_get_current_mode", "", "no link");
    mode = m_mode;
    // A negative m_mode means that none was selected yet; mode then carries that negative value
    // along with the error.
    return record("V_get_current_mode", "", m_mode < 0 ? kPanelNoModeSelected : 0);
}

// ---------------------------------------------------------------------------------------------
// 4030E

void SimulatedVarianLanPanel::abortExposure(qint32 ready)
{
    // Leaves m_frameHeld alone, so a frame completed before the abort can still be written.
    m_phase = Phase::Aborted;
    m_abortReady = ready;
}

void SimulatedVarianLanPanel::toIdle()
{
    // Does not touch m_acquiring or m_frameHeld: the acquisition stays initialised between images,
    // and callers that must drop the frame do so themselves.
    m_phase = Phase::Idle;
    m_checks = 0;
    m_exposureQueries = 0;
    m_readyQueries = 0;
    m_frames = 0;
    m_complete = 0;
}

qint32 SimulatedVarianLanPanel::open_link(const QString &imagerPath)
{
    const QString args = "\"" + imagerPath + "\"";
    FAULT("V2_open_link", args);
    if (m_link)
        return refuse("V2_open_link", args, "the link is open already");
    if (!linkFolderExists(imagerPath))
        return record("V2_open_link", args, kPanelDirectoryNotFound);
    m_link = true;
    m_acquiring = false;
    m_frameHeld = false;
    toIdle();
    return record("V2_open_link", args, 0);
}

qint32 SimulatedVarianLanPanel::set_debug(qint32 on)
{
    const QString args = QString::number(on);
    FAULT("V2_set_debug", args);
    // Works without an open link, so it may be called before V2_open_link.
    m_debug = on != 0;
    return record("V2_set_debug", args, 0);
}

qint32 SimulatedVarianLanPanel::select_mode(qint32 mode)
{
    const QString args = QString::number(mode);
    FAULT("V2_select_mode", args);
    if (!m_link)
        return refuse("V2_select_mode", args, "no link");
    if (m_phase == Phase::Exposing || m_phase == Phase::Readout || m_phase == Phase::Calibrating)
        return refuse("V2_select_mode", args, "the panel is busy");
    if (mode < 0)
        return record("V2_select_mode", args, kPanelModeError);
    m_mode = mode;
    return record("V2_select_mode", args, 0);
}

qint32 SimulatedVarianLanPanel::SetFrameRate(qint32 mode, double framesPerSecond)
{
    const QString args = QString("%1, %2").arg(mode).arg(framesPerSecond);
    FAULT("V2_SetFrameRate", args);
    if (!m_link)
        return refuse("V2_SetFrameRate", args, "no link");
    if (mode < 0)
        return record("V2_SetFrameRate", args, kPanelModeError);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(framesPerSecond >= 0.1 && framesPerSecond <= 30.0))
        return record("V2_SetFrameRate", args, kPanelBadParameter);
    m_frameRate = framesPerSecond;
    return record("V2_SetFrameRate", args, 0);
}

qint32 SimulatedVarianLanPanel::offset_cal(qint32 mode)
{
    const QString args = QString::number(mode);
    FAULT("V2_offset_cal", args);
    if (!m_link)
        return refuse("V2_offset_cal", args, "no link");
    if (m_acquiring)
        return refuse("V2_offset_cal", args, "an acquisition is initialised");
    if (mode < 0)
        return record("V2_offset_cal", args, kPanelModeError);
    // Clears m_complete and m_frames of an earlier image; otherwise the calibration would count as
    // finished from the start.
    toIdle();
    m_phase = Phase::Calibrating;
    return record("V2_offset_cal", args, 0);
}

qint32 SimulatedVarianLanPanel::query_progress(qint32 &count, qint32 &complete, qint32 &third, qint32 &readyForPulse)
{
    count = complete = third = readyForPulse = 0;
    FAULT("V2_query_progress", "");
    if (!m_link)
        return refuse("V2_query_progress", "", "no link");
    if (m_phase == Phase::Calibrating || m_phase == Phase::Readout) {
        const int needed = m_phase == Phase::Calibrating ? m_calibrationFrames : m_framesPerImage;
        if (!m_stalled && !m_complete) {
            ++m_frames;
            m_complete = m_frames >= needed ? 1 : 0;
        }
        // This is where a frame comes into being for V2_writeImageToFile. A caller that does not
        // poll the progress to its end during the readout has nothing to write.
        if (m_complete && m_phase == Phase::Readout)
            m_frameHeld = true;
    }
    count = m_frames;
    complete = m_complete;
    // The value stays 1 through exposure and readout, so it does not by itself tell that the panel
    // waits for a pulse.
    readyForPulse = (m_phase == Phase::ReadyForPulse || m_phase == Phase::Exposing || m_phase == Phase::Readout) ? 1 : 0;
    return record("V2_query_progress", QString("-> %1, %2, %3").arg(count).arg(complete).arg(readyForPulse), 0);
}

qint32 SimulatedVarianLanPanel::InitAcquisition()
{
    FAULT("V2_InitAcquisition", "");
    if (!m_link)
        return refuse("V2_InitAcquisition", "", "no link");
    // A finished calibration is left through this call: toIdle below ends its phase.
    if (m_phase == Phase::Calibrating && !m_complete)
        return refuse("V2_InitAcquisition", "", "an offset calibration is running");
    if (m_mode < 0)
        return record("V2_InitAcquisition", "", kPanelNoModeSelected);
    m_acquiring = true;
    // Arms one automatic exposure per initialisation, unlike the hand switch, which works for any
    // number of images.
    m_autoArmed = m_autoExposureQueries > 0;
    toIdle();
    return record("V2_InitAcquisition", "", 0);
}

qint32 SimulatedVarianLanPanel::CheckAcquisitionStatus()
{
    FAULT("V2_CheckAcquisitionStatus", "");
    if (!m_link)
        return refuse("V2_CheckAcquisitionStatus", "", "no link");
    if (!m_acquiring)
        return refuse("V2_CheckAcquisitionStatus", "", "no acquisition initialised");
    // After a written image the same call goes on to count as the first check, so the second one
    // makes the panel ready for the next image.
    if (m_phase == Phase::Written)
        toIdle();
    if (m_phase == Phase::Idle && !m_stalled && ++m_checks >= 2) {
        m_phase = Phase::ReadyForPulse;
        m_readyQueries = 0;
    }
    return record("V2_CheckAcquisitionStatus", "", 0);
}

qint32 SimulatedVarianLanPanel::query_status(qint32 &status, qint32 &ready)
{
    status = ready = 0;
    FAULT("V2_query_status", "");
    if (!m_link)
        return refuse("V2_query_status", "", "no link");
    if (takeQueuedStatus(status, ready))
        return record("V2_query_status", QString("-> %1, %2").arg(status).arg(ready), 0);
    switch (m_phase) {
    case Phase::ReadyForPulse:
        if (m_switchPressed) {
            m_switchPressed = false;
            m_phase = Phase::Exposing;
        } else if (m_autoArmed && ++m_readyQueries >= m_autoExposureQueries) {
            m_autoArmed = false;
            m_phase = Phase::Exposing;
        }
        // Common to both triggers. A frame of the previous image that was not written by now is
        // given up here.
        if (m_phase == Phase::Exposing) {
            m_exposureQueries = 0;
            m_frameHeld = false;
        }
        break;
    case Phase::Exposing:
        // The query that starts the exposure reports 3, 3 and so does the next; the one after that
        // makes the count 2 and reports the readout.
        if (!m_stalled && ++m_exposureQueries >= 2) {
            m_phase = Phase::Readout;
            m_frames = m_complete = 0;
            m_frameSeed = m_nextSeed++;
        }
        break;
    case Phase::Written:
        // One query shows the written frame, the next one is back in standby.
        if (++m_exposureQueries > 1)
            toIdle();
        break;
    default:
        break;
    }
    switch (m_phase) {
    case Phase::Idle: status = 0; ready = 0; break;
    case Phase::ReadyForPulse: status = 1; ready = 2; break;
    case Phase::Exposing: status = 3; ready = 3; break;
    case Phase::Readout: status = 2; ready = 4; break;
    case Phase::Written: status = 5; ready = 6; break;
    case Phase::Aborted: status = 6; ready = m_abortReady; break;
    // The phase remains Calibrating after the last frame, but the status falls to 0, which shows
    // the caller that the panel is free.
    case Phase::Calibrating: status = m_complete ? 0 : 3; ready = 0; break;
    }
    return record("V2_query_status", QString("-> %1, %2").arg(status).arg(ready), 0);
}

qint32 SimulatedVarianLanPanel::writeImageToFile()
{
    // An injected failure acts as a failed hand-over: the panel still goes on to standby.
    qint32 injected = 0;
    // Taken by hand instead of through FAULT, because the phase change further down must happen
    // for an injected failure too.
    const bool fault = takeFault("V2_writeImageToFile", injected);
    if (!m_link)
        return fault ? record("V2_writeImageToFile", "", injected) : refuse("V2_writeImageToFile", "", "no link");
    // Tests the held frame and not the phase, so that a retry works after the panel has gone on to
    // standby.
    if (!m_frameHeld && !fault) {
        m_violations << "V2_writeImageToFile(): no complete frame";
        return record("V2_writeImageToFile", "", kPanelNoImage);
    }
    // The panel goes on to standby either way; a frame that could not be handed over stays
    // in the library and a further write tries again.
    const qint32 rc = fault ? injected : handOver(m_frameSeed);
    if (rc == 0)
        m_frameHeld = false;
    // Only the first write after a readout moves the phase; a later retry leaves the panel where
    // it is by then.
    if (m_phase == Phase::Readout) {
        m_phase = Phase::Written;
        m_exposureQueries = 0;
    }
    return record("V2_writeImageToFile", "", rc);
}

qint32 SimulatedVarianLanPanel::reset_state()
{
    FAULT("V2_reset_state", "");
    if (!m_link)
        return refuse("V2_reset_state", "", "no link");
    // The reset discards an unwritten frame but keeps m_acquiring, so checking can go on without a
    // new V2_InitAcquisition.
    m_frameHeld = false;
    toIdle();
    return record("V2_reset_state", "", 0);
}

qint32 SimulatedVarianLanPanel::io_enable(qint32 enable)
{
    const QString args = QString::number(enable);
    FAULT("V2_io_enable", args);
    if (!m_link)
        return refuse("V2_io_enable", args, "no link");
    if (enable != 0 && enable != 1)
        return record("V2_io_enable", args, kPanelBadParameter);
    // Enabling changes nothing, as V2_InitAcquisition starts the work. Disabling ends the
    // acquisition but lets a calibration run on and keeps a held frame.
    if (enable == 0) {
        m_acquiring = false;
        if (m_phase != Phase::Calibrating)
            toIdle();
    }
    return record("V2_io_enable", args, 0);
}

qint32 SimulatedVarianLanPanel::close_link()
{
    FAULT("V2_close_link", "");
    if (!m_link)
        return refuse("V2_close_link", "", "no link");
    m_link = false;
    m_acquiring = false;
    m_frameHeld = false;
    toIdle();
    return record("V2_close_link", "", 0);
}

qint32 SimulatedVarianLanPanel::get_current_mode(qint32 &mode)
{
    mode = 0;
    FAULT("V2_get_current_mode", "");
    if (!m_link)
        return refuse("V2_get_current_mode", "", "no link");
    mode = m_mode;
    return record("V2_get_current_mode", "", m_mode < 0 ? kPanelNoModeSelected : 0);
}

qint32 SimulatedVarianLanPanel::CheckRecLink()
{
    FAULT("V2_CheckRecLink", "");
    // A closed link is a regular answer here, 1, and no violation, because finding that out is
    // what the call does.
    return record("V2_CheckRecLink", "", m_link ? 0 : 1);
}
