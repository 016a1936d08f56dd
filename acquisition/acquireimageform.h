#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The acquisition dialog: open while the user takes exposures with the flat panel. It runs the
// sequence of the panel model in use (4030R: Timer4030R, 4030E: Timer4030E), shows its state in
// the status line Label1 and stops it with Close. Each exposure ends with the panel library
// writing the frame to the hand-over file, which the scan watcher turns into an image.
//
// The sequences are state machines on their single-shot timers: every tick runs one step (one
// library call or a short group of them) and arms the timer for the next step after the pause
// that step asks for, so the window and the main window's watcher stay live between the steps
// and no step ever waits. A step that finds AbortRequested set resets the panel and unloads the
// dialog. With "Scanner"/"Debug" 1 the 4030R sequence collects the status changes in
// txtStatusbuffer, written to "Logs/StatusLog <time>.log" when the dialog closes.
//
// Modeless and owned by the main window; there is never more than one (Show raises an open one).
class AcquireImageForm : public QDialog
{
    Q_OBJECT
public:
    ~AcquireImageForm() override;

    // The dialog that is loaded, or nullptr.
    static AcquireImageForm *instance();
    // Loads and shows the dialog modeless, owned by owner; a loaded dialog is brought forward.
    static AcquireImageForm *Show(QWidget *owner);

    QLabel *Label1 = nullptr;               // status line
    QPlainTextEdit *txtStatusbuffer = nullptr;
    QPushButton *cmdClose = nullptr;
    QTimer *AutoTimer = nullptr;            // 10 ms after the load: starts the sequence
    QTimer *Timer4030R = nullptr;
    QTimer *Timer4030E = nullptr;

    // The sequence is to stop (Close, a time-out).
    bool AbortRequested = false;

    // The steps of the two sequences.
    enum class Step {
        None,          // no sequence runs (not started, no panel model, stopped on a failure)
        RCycleStart,   // 4030R: enable I/O, start waiting for an exposure
        RPoll,         // 4030R: one status query
        REvaluate,     // 4030R: act on the status (permission, progress, abort, acquired)
        RAfterLoop,    // 4030R: write a complete frame, next cycle or stop
        ECycleStart,   // 4030E: start waiting for readiness
        EWait,         // 4030E: one readiness check
        EWaitProgress, // 4030E: the progress query of a readiness check
        EExposure,     // 4030E: one status query while exposing
        EExposureProgress,
        EWrite,        // 4030E: write a complete frame
        EStandby,      // 4030E: one status query of the wait for standby
        ECycleEnd,     // 4030E: next cycle or stop
    };
    Step CurrentStep() const { return m_step; }
    // A step runs or the timer of a sequence is armed.
    bool SequenceRunning() const;
    // The delay the armed timer waits for, -1 when none is armed.
    int PendingDelay() const;
    // Runs the armed timer's step at once (AutoTimer included); false when no timer is armed.
    bool RunPendingStep();

    // The most polls the 4030E's wait for standby makes before it gives up (at least 100).
    qint32 StandbyWaitLimit() const;

    // Appends a status line when (PanelStatus, PanelReady) differs from the last pair logged.
    void LogIOStatus();
    // The pair logged last, kept for the program's run.
    static void ResetLastLoggedStatus();

signals:
    // Every text the status line shows, in order.
    void statusShown(const QString &text);
    // The dialog has been unloaded (it deletes itself afterwards).
    void unloaded();

public slots:
    void AutoTimer_Timer();
    void Timer4030R_Timer();
    void Timer4030E_Timer();
    void cmdClose_Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    explicit AcquireImageForm(QWidget *owner);
    void Form_Load();
    void Form_QueryUnload();
    void Form_Unload();
    void unloadDialog();

    void showStatus(const QString &text);
    void showMessage(int index);
    void writeFailed(qint32 code, const QString &text, const QString &source);
    void arm(QTimer *timer, Step next, int ms);

    // 4030R
    void rCycleStart();
    void rStop();
    void rPoll();
    void rEvaluate();
    void rAfterLoop();
    // 4030E
    void eStop();
    void eCycleStart();
    void eWait();
    void eWaitProgress();
    void eExposure();
    void eExposureProgress();
    void eWrite();
    void eStandby();
    void eCycleEnd();

    Step m_step = Step::None;
    bool m_inStep = false;
    bool m_unloaded = false;
    QString m_status;        // the text of the sequence in the status line
    QString m_writeFailure;  // a frame that was not written: stays shown until a frame is written
    qint32 m_queryResult = 0;
    // Per-cycle values.
    qint32 m_count = 0, m_complete = 0, m_third = 0, m_fourth = 0;
    qint32 m_permissions = 0;
    qint32 m_idlePolls = 0;
    qint32 m_waitPolls = 0;
    qint32 m_standbyPolls = 0;
};
