#pragma once
#include "varianlanlibrary.h"
#include "varianlibrary.h"
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Simulated PaxScan panels behind the two panel libraries.
//
// The panels keep the libraries' calling orders: a call out of order is refused with
// kPanelStateError and noted in orderViolations(). They advance by calls, not by time: every
// status query moves an exposure one step on, every progress query counts one frame of the
// read-out or of an offset calibration, so tests run at full speed.
//
// An exposure starts when the operator presses the exposure switch (pressExposureSwitch, kept
// until the panel can take it) or, with setAutoExposure(n), once per acquisition session after n
// status queries in standby. The read-out frame is a radiograph-like 2304 x 3200 picture
// (RawFrame::makeRadiograph) that writeImageToFile hands over at
// ProgramFolder::mapWindowsPath("C:\newimage.raw"), written as "." + name + ".part" and renamed.
// A hand-over file that has not been taken yet is never overwritten: the write waits up to
// handOverWaitMs (letting the window events run meanwhile, so the scan watcher can take the file),
// then answers kPanelTimedOut and keeps the frame for another try.
//
// Tests can make any function fail (failNext, failAlways), make the status queries report
// chosen states (queueStatus, abortExposure) and make the panel hang (setStalled: no frame and no
// calibration ever completes, the 4030E never becomes ready for a pulse).
struct PanelCall
{
    QString function;
    QString arguments;
    qint32 result = 0;
};

class PanelSimulator
{
public:
    virtual ~PanelSimulator() = default;

    // Faults and states.
    void failNext(const QString &function, qint32 code, int times = 1);
    void failAlways(const QString &function, qint32 code); // code 0 ends it
    void clearFaults();
    void queueStatus(qint32 status, qint32 ready);
    void setStalled(bool stalled) { m_stalled = stalled; }

    // The operator.
    void pressExposureSwitch() { m_switchPressed = true; }
    void setAutoExposure(int statusQueries) { m_autoExposureQueries = statusQueries; }

    // Frames: progress queries per frame and per offset calibration.
    void setFramesPerImage(int n) { m_framesPerImage = qMax(1, n); }
    void setCalibrationFrames(int n) { m_calibrationFrames = qMax(1, n); }

    // Hand-over: the bound of the wait for a file the watcher has not taken yet, and how to wait
    // one slice (default: run the window events for that long on the GUI thread, else sleep).
    void setHandOverWait(int maxMs, std::function<void(int ms)> waitSlice = {});
    static QString handOverPath();
    int framesWritten() const { return m_framesWritten; }
    QString lastWriteError() const { return m_lastWriteError; }

    // What was called, in order; calls refused for being out of order.
    const QList<PanelCall> &calls() const { return m_calls; }
    QStringList callNames() const;
    void clearCalls() { m_calls.clear(); }
    QStringList orderViolations() const { return m_violations; }

protected:
    explicit PanelSimulator(quint16 maxValue) : m_maxValue(maxValue) {}
    // A fault set for the function, if any (consumes one of failNext's).
    bool takeFault(const QString &function, qint32 &code);
    qint32 record(const QString &function, const QString &arguments, qint32 result);
    qint32 refuse(const QString &function, const QString &arguments, const QString &why);
    bool takeQueuedStatus(qint32 &status, qint32 &ready);
    // Writes the frame of the given seed; 0, kPanelTimedOut or kPanelWriteError.
    qint32 handOver(quint32 seed);
    bool linkFolderExists(const QString &imagerPath) const;

    bool m_stalled = false;
    bool m_switchPressed = false;
    int m_autoExposureQueries = 0;
    int m_framesPerImage = 2;
    int m_calibrationFrames = 4;
    quint32 m_nextSeed = 1;
    QStringList m_violations;

private:
    struct Fault { qint32 code = 0; int times = 0; bool always = false; };
    QHash<QString, Fault> m_faults;
    QList<QPair<qint32, qint32>> m_queuedStatus;
    QList<PanelCall> m_calls;
    quint16 m_maxValue;
    int m_handOverWaitMs = 3000;
    std::function<void(int)> m_waitSlice;
    int m_framesWritten = 0;
    QString m_lastWriteError;
};

// PaxScan 4030R: a 12-bit panel that asks for exposure permission.
//
// States reported (status, ready): standby (0, 0); the switch is pressed and the panel asks for
// permission (1, 1); permitted and exposing (3, 2) for two queries; the frame is acquired and
// read out (2, 4) until it is written or the panel is reset; an abort (6, ready); an offset
// calibration (3, 0).
class SimulatedVarianPanel : public VarianLibrary, public PanelSimulator
{
public:
    SimulatedVarianPanel() : PanelSimulator(4095) {}

    // The panel aborts the exposure: status 6 with this ready value until V_reset_state.
    void abortExposure(qint32 ready);
    bool linkOpen() const { return m_link; }
    bool ioEnabled() const { return m_io; }

    qint32 open_link(qint32 flags, const QString &imagerPath, const QString &option, qint32 reserved) override;
    qint32 select_mode(qint32 mode) override;
    qint32 set_correction(qint32 offset, qint32 gain, qint32 defect, qint32 line) override;
    qint32 io_enable(qint32 enable) override;
    qint32 io_query_status(qint32 &status, qint32 &ready) override;
    qint32 io_permit_exposure() override;
    qint32 queryProgress(qint32 &count, qint32 &complete, qint32 &third, qint32 &fourth) override;
    qint32 offset_cal(qint32 mode) override;
    qint32 reset_state() override;
    qint32 writeImageToFile() override;
    qint32 close_link(qint32 reserved) override;
    qint32 get_current_mode(qint32 &mode) override;

private:
    enum class Phase { Standby, AwaitingPermission, Exposing, Acquired, Aborted, Calibrating };
    void toStandby();
    bool m_link = false;
    bool m_io = false;
    qint32 m_mode = -1;
    Phase m_phase = Phase::Standby;
    int m_exposureQueries = 0;
    int m_standbyQueries = 0;
    bool m_autoArmed = false;
    qint32 m_abortReady = 0;
    qint32 m_frames = 0;
    qint32 m_complete = 0;
    quint32 m_frameSeed = 0;
};

// PaxScan 4030E over Ethernet: a 14-bit panel that becomes ready for a pulse after an
// acquisition has been initialised and checked.
//
// States reported (status, ready): idle (0, 0); ready for the pulse (1, 2), the fourth output of
// V2_query_progress then being 1; exposing (3, 3) for two queries; read-out (2, 4); after the
// frame was written (5, 6) for one query, then idle again; an abort (6, ready); an offset
// calibration (3, 0). Two V2_CheckAcquisitionStatus calls make an initialised panel ready.
class SimulatedVarianLanPanel : public VarianLanLibrary, public PanelSimulator
{
public:
    SimulatedVarianLanPanel() : PanelSimulator(16383) {}

    void abortExposure(qint32 ready);
    bool linkOpen() const { return m_link; }
    bool debugOn() const { return m_debug; }
    double frameRate() const { return m_frameRate; }

    qint32 open_link(const QString &imagerPath) override;
    qint32 set_debug(qint32 on) override;
    qint32 select_mode(qint32 mode) override;
    qint32 SetFrameRate(qint32 mode, double framesPerSecond) override;
    qint32 offset_cal(qint32 mode) override;
    qint32 query_progress(qint32 &count, qint32 &complete, qint32 &third, qint32 &readyForPulse) override;
    qint32 InitAcquisition() override;
    qint32 CheckAcquisitionStatus() override;
    qint32 query_status(qint32 &status, qint32 &ready) override;
    qint32 writeImageToFile() override;
    qint32 reset_state() override;
    qint32 io_enable(qint32 enable) override;
    qint32 close_link() override;
    qint32 get_current_mode(qint32 &mode) override;
    qint32 CheckRecLink() override;

private:
    enum class Phase { Idle, ReadyForPulse, Exposing, Readout, Written, Aborted, Calibrating };
    void toIdle();
    bool m_link = false;
    bool m_debug = false;
    qint32 m_mode = -1;
    double m_frameRate = 0;
    bool m_acquiring = false;
    Phase m_phase = Phase::Idle;
    int m_checks = 0;
    int m_exposureQueries = 0;
    int m_readyQueries = 0;
    bool m_autoArmed = false;
    qint32 m_abortReady = 0;
    qint32 m_frames = 0;
    qint32 m_complete = 0;
    bool m_frameHeld = false;
    quint32 m_frameSeed = 0;
};
