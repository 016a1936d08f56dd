#pragma once
#include <QDialog>
#include <QString>
#include <QtGlobal>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The offset-calibration dialog: shows when the last calibration ran and, on the button or by
// itself after the idle trigger, has the panel library take the offset calibration of the current
// mode while the progress bar and the status line follow the frames. A fresh dialog is made for
// every showing (modal, owned by the main window).
//
// The progress loop is a state machine on PassTimer: every pass queries the progress once and
// arms the timer for the next pass (1000 ms for the 4030R, 100 ms for the 4030E). A calibration
// that has not completed within CalibrationTimeLimitMs is ended as timed out (the panel is reset,
// the user is told, nothing is stored); closing the dialog while it runs cancels it the same way.
class OffsetForm : public QDialog
{
    Q_OBJECT
public:
    explicit OffsetForm(QWidget *owner = nullptr);
    ~OffsetForm() override;

    QLabel *lblOffset = nullptr;
    QLabel *lblLastCall = nullptr;
    QLabel *lblDateTime = nullptr;
    QLabel *Label2 = nullptr;              // status line
    QProgressBar *ProgressBar1 = nullptr;  // maximum 8
    QPushButton *cmdStartCalibration = nullptr;
    QTimer *AutoStartTimer = nullptr;      // 50 ms after the load, once, after the idle trigger
    QTimer *PassTimer = nullptr;           // the next pass of the progress loop

    // The longest a calibration may take before it is ended as timed out.
    qint32 CalibrationTimeLimitMs = 5 * 60 * 1000;

    // A calibration runs (started and neither finished nor ended).
    bool CalibrationRunning() const { return m_running; }
    // Runs the armed timer's step at once; false when none is armed (tests).
    bool RunPendingStep();

    // The setting "Scanner"/"Calibration" written after a successful calibration.
    static QString LastCalibrationText();

    // The start-up loads one dialog, hidden, before the main window exists (its load reads the
    // date of the last calibration and its texts); the first showing after the link opened at
    // start takes it. takeLoaded() hands it over once (nullptr when none is loaded).
    static void LoadHidden();
    static OffsetForm *takeLoaded();

public slots:
    void AutoStartTimer_Timer();
    void cmdStartCalibration_Click();
    void Calibrate4030R();
    void Calibrate4030E();

protected:
    void reject() override;

private:
    void Form_Load();
    void pass();
    void finish();
    void timedOut();
    // Ends a running calibration: pass timer off, panel reset, normal pointer.
    void stopRunning();
    void cancel();
    void showProgress();
    void normalPointer();

    enum class Panel { None, R, E };
    Panel m_panel = Panel::None;
    bool m_running = false;
    bool m_waitPointer = false;
    qint32 m_passes = 0;
    qint32 m_count = 0, m_complete = 0, m_third = 0, m_fourth = 0;
};
