/*
 * Takes flat-panel exposures from a modeless dialog by stepping a timer-driven state machine for
 * the panel model in use. Show builds the window and Form_Load arms AutoTimer, whose tick chooses
 * the model and arms the first step; after that the step methods pass control on by calling arm
 * with the next Step. Panel values travel between steps through PanelState and the per-cycle
 * counters, so a step acts on what an earlier query left there. Stopping is cooperative:
 * AbortRequested is set, the sequence meets it at a checkpoint, resets the panel and calls
 * unloadDialog, which writes the log and schedules the deletion.
 */
#include "acquireimageform.h"
#include "varianlan.h"
#include "exposurecontext.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/appstate.h"
#include "database/messageboxes.h"
#include "platform/programfolder.h"
#include "platform/varianlanlibrary.h"
#include "platform/varianlibrary.h"
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A QPointer goes null by itself when the dialog is destroyed along with its owner, so instance()
// cannot return a dangling pointer.
QPointer<AcquireImageForm> g_open;

struct StatusPair
{
    qint32 status = 0;
    qint32 ready = 0;
};
// Lives outside the dialog, so reopening it does not log an unchanged status again. It starts as
// (0, 0), which means a panel first seen at (0, 0) adds no line.
StatusPair g_lastLogged;

const char *kSource4030R = "AcquireImageForm Timer4030R";
const char *kSource4030E = "AcquireImageForm Timer4030E";

// The 4030R library has no texts of its own for its codes.
const char *kFrameNotWritten = "The panel library could not write the image.";

// Marks a step as running for the length of a tick. The tick has already stopped its timer, so
// without this flag SequenceRunning would report false in mid-step, and a close requested there
// would unload the dialog at once. The destructor clears the flag on every return path.
class StepGuard
{
public:
    explicit StepGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~StepGuard() { m_flag = false; }

private:
    bool &m_flag;
};

// The time of day in the system's time format, without a time-zone name.
QString timeOfDay()
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // A format such as "HH:mm:ss t" becomes "HH:mm:ss " here, and the trim below drops the space
    // left behind.
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(QTime::currentTime(), format.trimmed());
}

} // namespace

AcquireImageForm *AcquireImageForm::instance()
{
    return g_open.data();
}

AcquireImageForm *AcquireImageForm::Show(QWidget *owner)
{
    if (AcquireImageForm *open = instance()) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *form = new AcquireImageForm(owner);
    g_open = form;
    form->Form_Load();
    form->show();
    return form;
}

// The window is built with its design captions and nothing is started; Form_Load replaces the
// captions and arms the first timer.
AcquireImageForm::AcquireImageForm(QWidget *owner) : QDialog(owner)
{
    setObjectName("AcquireImageForm");
    setWindowTitle("Acquire Image");
    setModal(false);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setFont(QFont("Tahoma", 12));
    Label1->setMinimumSize(360, 60);
    Label1->setAlignment(Qt::AlignCenter);

    txtStatusbuffer = new QPlainTextEdit(this);
    txtStatusbuffer->setObjectName("txtStatusbuffer");
    txtStatusbuffer->setReadOnly(true);
    txtStatusbuffer->setMaximumHeight(80);

    cmdClose = new QPushButton("Close", this);
    cmdClose->setObjectName("cmdClose");
    connect(cmdClose, &QPushButton::clicked, this, &AcquireImageForm::cmdClose_Click);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1, 1);
    layout->addWidget(txtStatusbuffer);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cmdClose);
    row->addStretch();
    layout->addLayout(row);

    // Single-shot timers keep steps from overlapping: nothing fires again until a step arms the
    // next one. The intervals given here are only starting values, since arm passes its own delay
    // to start().
    auto timer = [this](const char *name, int interval) {
        auto *t = new QTimer(this);
        t->setObjectName(name);
        t->setSingleShot(true);
        t->setInterval(interval);
        return t;
    };
    AutoTimer = timer("AutoTimer", 10);
    Timer4030R = timer("Timer4030R", 100);
    Timer4030E = timer("Timer4030E", 100);
    connect(AutoTimer, &QTimer::timeout, this, &AcquireImageForm::AutoTimer_Timer);
    connect(Timer4030R, &QTimer::timeout, this, &AcquireImageForm::Timer4030R_Timer);
    connect(Timer4030E, &QTimer::timeout, this, &AcquireImageForm::Timer4030E_Timer);
}

// The flag is left alone after a normal unload because deletion comes later, and a dialog opened
// in the meantime may already have set it again.
AcquireImageForm::~AcquireImageForm()
{
    // Destroyed with its owner without being unloaded: the flag must not stay set.
    if (!m_unloaded)
        PanelState().AcquisitionDialogOpen = false;
}

void AcquireImageForm::Form_Load()
{
    try {
        OpenLanguageDatabase();
        // Both texts are fetched before either is applied, so a failure on the second leaves the
        // two design captions together rather than a mixture.
        const QString caption = GetComponentText(objectName());
        const QString close = GetComponentText(cmdClose->objectName());
        setWindowTitle(caption);
        cmdClose->setText(close);
    } catch (const LanguageError &) {
        // The design captions stay.
    }
    // Placed after the try block so that it runs whether or not the lookup threw.
    CloseLanguageDatabase();

    adjustSize();
    const WindowSettings ws = GetWindowSettings("GetImageForm");
    // A saved position of exactly (0, 0) counts as no position, and the dialog is then centred on
    // the primary screen's available area.
    if (ws.Left != 0 || ws.Top != 0) {
        move(TwipsToPixels(ws.Left), TwipsToPixels(ws.Top));
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    PanelState().AcquisitionDialogOpen = true;
    txtStatusbuffer->clear();
    AutoTimer->start();
}

// AutoTimer is left out on purpose: before its tick no sequence has started, so Close may unload
// the dialog directly.
bool AcquireImageForm::SequenceRunning() const
{
    return m_inStep || Timer4030R->isActive() || Timer4030E->isActive();
}

int AcquireImageForm::PendingDelay() const
{
    for (const QTimer *t : {AutoTimer, Timer4030R, Timer4030E})
        if (t->isActive())
            return t->interval();
    return -1;
}

// Calls the same handlers as the timers do. Each handler stops its own timer first, so a step run
// from here does not fire a second time.
bool AcquireImageForm::RunPendingStep()
{
    if (m_unloaded)
        return false;
    if (AutoTimer->isActive()) {
        AutoTimer_Timer();
        return true;
    }
    if (Timer4030R->isActive()) {
        Timer4030R_Timer();
        return true;
    }
    if (Timer4030E->isActive()) {
        Timer4030E_Timer();
        return true;
    }
    return false;
}

qint32 AcquireImageForm::StandbyWaitLimit() const
{
    // The floor applies to small settings: a TimeOutMax of 30 gives 100 polls, while 250 stays
    // 250.
    return qMax<qint32>(Settings().TimeOutMax, 100);
}

void AcquireImageForm::showStatus(const QString &text)
{
    // m_status holds the sequence text without the write failure, so the failure line can be added
    // or removed later by showing m_status again. The signal carries the bare text too.
    m_status = text;
    Label1->setText(m_writeFailure.isEmpty() ? text : text + "\r\n" + m_writeFailure);
    emit statusShown(text);
}

void AcquireImageForm::showMessage(int index)
{
    showStatus(Messages()[index]);
}

void AcquireImageForm::writeFailed(qint32 code, const QString &text, const QString &source)
{
    LogError(code, text, source);
    m_writeFailure = "Error #" + QString::number(code) + ": " + text;
    // Shows the current text again so that the failure appears beneath it at once instead of at
    // the next status change.
    showStatus(m_status);
}

// The step is stored before the timer starts, because the tick dispatches on m_step alone. A
// negative delay from the settings is raised to 0, which still returns to the event loop before
// the next step.
void AcquireImageForm::arm(QTimer *timer, Step next, int ms)
{
    m_step = next;
    timer->start(qMax(0, ms));
}

// ---- the dialog's events ------------------------------------------------------------------------

void AcquireImageForm::AutoTimer_Timer()
{
    AutoTimer->stop();
    showMessage(52);
    // Paints the text now, because the library initialisation below runs in this same call and
    // would hold back a normal repaint.
    Label1->repaint();
    AbortRequested = false;
    const ProgramSettings &s = Settings();
    const qint16 model = PanelModelInUse();
    if (model == 0) {
        if (s.Debug == 1)
            LogDebug("Starting Varian 4030R sequence");
        arm(Timer4030R, Step::RCycleStart, 100);
    } else if (model == 1) {
        if (s.Debug == 1) {
            LogDebug("Starting Varian 4030E sequence");
            V2_set_debug(1);
        }
        // Only the 4030E is initialised here; a nonzero result is reported and the dialog unloads
        // without a sequence having started. The 4030R does its enabling in rCycleStart instead,
        // where a failure is retried.
        const qint32 r = V2_InitAcquisition();
        if (r == 0) {
            arm(Timer4030E, Step::ECycleStart, 100);
        } else {
            MsgBox(this, "#" + QString::number(r) + ": " + GetVarianLanErrorText(r), MessageBoxes::Icon::Exclamation);
            unloadDialog();
        }
    }
}

void AcquireImageForm::cmdClose_Click()
{
    if (m_unloaded)
        return;
    // Stored in twips under the same name that Form_Load reads, so the position is converted back
    // with TwipsToPixels on the next load.
    SaveWindowSettings("GetImageForm", qint32(PixelsToTwips(x())), qint32(PixelsToTwips(y())),
                       qint32(PixelsToTwips(width())), qint32(PixelsToTwips(height())));
    cmdClose->setEnabled(false);
    AbortRequested = true;
    // A running sequence resets the panel and unloads the dialog at its next step; with none
    // running (no panel model, not yet started, stopped after a failure) the dialog closes now.
    if (!SequenceRunning()) {
        AutoTimer->stop();
        unloadDialog();
    }
}

void AcquireImageForm::closeEvent(QCloseEvent *event)
{
    if (m_unloaded) {
        event->accept();
        return;
    }
    // The close box stops the sequence as Close does, so the panel is always reset.
    event->ignore();
    cmdClose_Click();
}

// QDialog calls this for the Escape key. The base version is not called, since it would hide the
// window while the sequence was still running.
void AcquireImageForm::reject()
{
    if (!m_unloaded)
        cmdClose_Click();
}

void AcquireImageForm::Form_QueryUnload()
{
    // Comes before the early return so that the flag is cleared even when there is no log to
    // write.
    PanelState().ImageAcquired = false;
    const QString buffer = txtStatusbuffer->toPlainText();
    if (buffer.isEmpty())
        return;
    const QString logs = ProgramFolder::file("Logs");
    QDir().mkpath(logs);
    // The file name uses the time as a fraction of the day: 18:00 is 64800000 ms, and divided by
    // 86400000 that gives 0.75. The decimal sign follows the system locale.
    const double dayFraction = QTime::currentTime().msecsSinceStartOfDay() / 86400000.0;
    const QString name = "StatusLog " + QLocale::system().toString(dayFraction, 'g', 15) + ".log";
    QSaveFile file(logs + "/" + name);
    QString text = buffer;
    // Reducing to LF first keeps an existing CR LF from turning into CR CR LF.
    text.replace("\r\n", "\n").replace("\n", "\r\n");
    if (!text.endsWith("\r\n"))
        text += "\r\n";
    text += "\r\n";
    // QSaveFile puts the file under its final name only on commit, so a failed open or write
    // leaves no partial log there. The failure is logged and the unload continues.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toLocal8Bit()) < 0 || !file.commit())
        LogError(75, "Status log not written: " + file.errorString(), "AcquireImageForm Form_QueryUnload");
    txtStatusbuffer->clear();
}

void AcquireImageForm::Form_Unload()
{
    PanelState().AcquisitionDialogOpen = false;
}

// Can be reached from a step, from Close or from a failed start; m_unloaded makes the first call
// the only one that acts. It is set before anything else so that later ticks and close events see
// it.
void AcquireImageForm::unloadDialog()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    AutoTimer->stop();
    Timer4030R->stop();
    Timer4030E->stop();
    m_step = Step::None;
    Form_QueryUnload();
    Form_Unload();
    // Cleared now rather than at deletion, so that a Show before then creates a new dialog instead
    // of raising this one.
    if (g_open == this)
        g_open = nullptr;
    hide();
    emit unloaded();
    // Deletion has to wait for the event loop: the caller may be a step whose StepGuard still has
    // to write m_inStep when it returns.
    deleteLater();
}

void AcquireImageForm::ResetLastLoggedStatus()
{
    g_lastLogged = StatusPair();
}

void AcquireImageForm::LogIOStatus()
{
    const PanelStateData &panel = PanelState();
    if (panel.PanelStatus == g_lastLogged.status && panel.PanelReady == g_lastLogged.ready)
        return;
    const QStringList &io = IOStateNames();
    // The two values index name lists, so a pair outside either list is skipped as text but still
    // remembered below, and is not examined again until it changes.
    const QStringList &exposure = ExposureStateNames();
    if (panel.PanelStatus >= 0 && panel.PanelStatus < io.size() && panel.PanelReady >= 0
        && panel.PanelReady < exposure.size()) {
        // The buffer keeps CR LF line ends; the widget shows them as line breaks.
        txtStatusbuffer->moveCursor(QTextCursor::End);
        txtStatusbuffer->insertPlainText(timeOfDay() + " " + io[panel.PanelStatus] + " AND " + exposure[panel.PanelReady]
                                         + "\n");
    }
    g_lastLogged = {panel.PanelStatus, panel.PanelReady};
}

// ---- 4030R --------------------------------------------------------------------------------------

void AcquireImageForm::Timer4030R_Timer()
{
    Timer4030R->stop();
    if (m_unloaded)
        return;
    StepGuard guard(m_inStep);
    switch (m_step) {
    case Step::RCycleStart: rCycleStart(); break;
    case Step::RPoll: rPoll(); break;
    case Step::REvaluate: rEvaluate(); break;
    case Step::RAfterLoop: rAfterLoop(); break;
    default: break;
    }
}

void AcquireImageForm::rStop()
{
    V_io_enable(0);
    showMessage(28);
    m_step = Step::None;
    unloadDialog();
}

// Starts each cycle with cleared counters, so a frame finished earlier cannot end the new cycle's
// polling. If enabling fails, the same step repeats every 100 ms until it succeeds or an abort is
// requested.
void AcquireImageForm::rCycleStart()
{
    if (AbortRequested) {
        rStop();
        return;
    }
    PanelState().ImageAcquired = false;
    m_count = m_complete = m_third = m_fourth = 0;
    m_permissions = 0;
    m_idlePolls = 0;
    if (V_io_enable(1) != 0) {
        showMessage(29);
        arm(Timer4030R, Step::RCycleStart, 100);
        return;
    }
    showMessage(30);
    arm(Timer4030R, Step::RPoll, 100);
}

void AcquireImageForm::rPoll()
{
    PanelStateData &panel = PanelState();
    // Both conditions are needed for a normal end: rEvaluate sets ImageAcquired on status 2, while
    // m_complete comes from the progress query. With only one of them set, polling goes on.
    if ((m_complete != 0 && panel.ImageAcquired) || AbortRequested) {
        rAfterLoop();
        return;
    }
    // The result is kept for rEvaluate, which runs 100 ms later and checks it before trusting the
    // two values.
    m_queryResult = V_io_query_status(panel.PanelStatus, panel.PanelReady);
    if (Settings().Debug == 1)
        LogIOStatus();
    arm(Timer4030R, Step::REvaluate, 100);
}

void AcquireImageForm::rEvaluate()
{
    PanelStateData &panel = PanelState();
    const ProgramSettings &s = Settings();
    if (m_queryResult != 0) {
        // The sequence ends here; the dialog stays open with the error until it is closed.
        showStatus("Error #" + QString::number(m_queryResult) + ": " + Messages()[31]);
        m_step = Step::None;
        return;
    }
    if (panel.PanelReady == 1) {
        m_idlePolls = 0;
        showMessage(32);
        V_io_permit_exposure();
        // Counts permissions given without an exposure following; rCycleStart, an acquired image
        // and ready values 2 or 5 reset it. At 9000 the dialog closes itself. Since a step is
        // running, cmdClose_Click only requests the abort, and the next rPoll carries it out.
        if (++m_permissions >= 9000)
            cmdClose_Click();
        // Goes on as an exposure under way.
    } else if (panel.PanelReady == 0 && panel.PanelStatus == 0) {
        // Idle polls count only with AutoCalibrate on, because the && skips the increment
        // otherwise. With TimeOutMax 50 and the count at 0, the 50th idle poll requests the abort;
        // a ready value of 1 starts the count again.
        if (s.AutoCalibrate && ++m_idlePolls >= s.TimeOutMax)
            AbortRequested = true;
        arm(Timer4030R, Step::RPoll, 0);
        return;
    }

    // An exposure is under way.
    V_queryProgress(m_count, m_complete, m_third, m_fourth);
    // The state may have moved since rPoll, for instance after the permission above, so the
    // decisions below use this newer pair.
    V_io_query_status(panel.PanelStatus, panel.PanelReady);
    if (s.Debug == 1)
        LogIOStatus();
    // Tested before the other states because it abandons the cycle: the panel is reset and
    // rCycleStart clears the counters, so no frame is written for it.
    if (panel.PanelStatus == 6 && (panel.PanelReady == 0 || panel.PanelReady == 5)) {
        const bool early = panel.PanelReady == 0;
        showMessage(early ? 58 : 59);
        V_reset_state();
        if (s.Debug == 1)
            LogDebug(early ? "Prep or Ready released too early." : "Imager failed to read out image.");
        // A second's pause, then the next cycle.
        arm(Timer4030R, Step::RCycleStart, 1000 + 100);
        return;
    }
    if (panel.PanelStatus == 2) {
        m_permissions = 0;
        panel.ImageAcquired = true;
        showMessage(35);
        // The acquired image restarts the idle count at 1, so a TimeOutMax of 1 or less is already
        // used up and ends the sequence after this frame.
        m_idlePolls = 1;
        if (s.TimeOutMax <= 1)
            AbortRequested = true;
        arm(Timer4030R, Step::RPoll, s.TimerDelay);
        return;
    }
    if (panel.PanelReady == 2 || panel.PanelReady == 5) {
        showMessage(panel.PanelReady == 2 ? 33 : 34);
        m_permissions = 0;
        arm(Timer4030R, Step::RPoll, s.TimerDelay);
        return;
    }
    arm(Timer4030R, Step::RPoll, 0);
}

// A complete frame is written even when an abort is pending, so closing during the last polls does
// not lose it. The 4030E's eWrite differs and skips the write on an abort.
void AcquireImageForm::rAfterLoop()
{
    if (m_complete != 0) {
        showMessage(36);
        // The frame carries the patient and study it is taken for.
        ExposureContext::recordHandOver(ProgramFolder::mapWindowsPath(QStringLiteral("C:\\newimage.raw")));
        const qint32 r = V_writeImageToFile();
        if (r != 0) {
            // A failed write does not end the sequence; the message stays under the status line
            // through later cycles until a write succeeds.
            writeFailed(r, kFrameNotWritten, kSource4030R);
        } else if (!m_writeFailure.isEmpty()) {
            m_writeFailure.clear();
            showStatus(m_status);
        }
    }
    if (!AbortRequested)
        arm(Timer4030R, Step::RCycleStart, 100);
    else
        rStop();
}

// ---- 4030E --------------------------------------------------------------------------------------

void AcquireImageForm::Timer4030E_Timer()
{
    Timer4030E->stop();
    if (m_unloaded)
        return;
    StepGuard guard(m_inStep);
    switch (m_step) {
    case Step::ECycleStart: eCycleStart(); break;
    case Step::EWait: eWait(); break;
    case Step::EWaitProgress: eWaitProgress(); break;
    case Step::EExposure: eExposure(); break;
    case Step::EExposureProgress: eExposureProgress(); break;
    case Step::EWrite: eWrite(); break;
    case Step::EStandby: eStandby(); break;
    case Step::ECycleEnd: eCycleEnd(); break;
    default: break;
    }
}

// The panel is reset before its I/O is disabled, and debug output is switched off only if
// AutoTimer_Timer had reason to switch it on.
void AcquireImageForm::eStop()
{
    showMessage(52);
    if (Settings().Debug == 1)
        V2_set_debug(0);
    V2_reset_state();
    V2_io_enable(0);
    m_step = Step::None;
    unloadDialog();
}

void AcquireImageForm::eCycleStart()
{
    if (AbortRequested) {
        eStop();
        return;
    }
    m_count = m_complete = m_third = m_fourth = 0;
    m_waitPolls = 0;
    m_standbyPolls = 0;
    showMessage(30);
    arm(Timer4030E, Step::EWait, 0);
}

// Alternates with eWaitProgress until the fourth progress value is nonzero. On an abort it still
// moves forward: the following steps pass straight through to eCycleEnd, which calls eStop.
void AcquireImageForm::eWait()
{
    if (m_fourth != 0 || AbortRequested) {
        arm(Timer4030E, Step::EExposure, 0);
        return;
    }
    // The count rises before the check, so a TimeOutMax of 3 allows two readiness checks and the
    // third visit requests the abort.
    if (++m_waitPolls >= Settings().TimeOutMax) {
        AbortRequested = true;
        arm(Timer4030E, Step::EExposure, 0);
        return;
    }
    V2_CheckAcquisitionStatus();
    arm(Timer4030E, Step::EWaitProgress, Settings().TimerDelay);
}

void AcquireImageForm::eWaitProgress()
{
    V2_query_progress(m_count, m_complete, m_third, m_fourth);
    arm(Timer4030E, Step::EWait, 0);
}

// Alternates with eExposureProgress, whose query supplies the m_complete tested here. Completion
// is tested before the status, so a finished frame is written even if the panel is already back at
// (0, 0).
void AcquireImageForm::eExposure()
{
    if (m_complete != 0 || AbortRequested) {
        arm(Timer4030E, Step::EWrite, 0);
        return;
    }
    PanelStateData &panel = PanelState();
    V2_query_status(panel.PanelStatus, panel.PanelReady);
    if (panel.PanelStatus == 6 || (panel.PanelStatus == 0 && panel.PanelReady == 0)) {
        // Aborted, or back in standby before the frame was complete: wait for readiness anew.
        V2_reset_state();
        arm(Timer4030E, Step::ECycleStart, 100);
        return;
    }
    if (panel.PanelStatus == 2)
        showMessage(35);
    else if (panel.PanelReady == 2)
        showMessage(33);
    else if (panel.PanelReady == 5)
        showMessage(34);
    arm(Timer4030E, Step::EExposureProgress, Settings().TimerDelay);
}

void AcquireImageForm::eExposureProgress()
{
    V2_query_progress(m_count, m_complete, m_third, m_fourth);
    arm(Timer4030E, Step::EExposure, 0);
}

void AcquireImageForm::eWrite()
{
    // Reached on an abort as well, when the write is skipped and the chain simply goes on to the
    // standby step.
    if (m_complete != 0 && !AbortRequested) {
        showMessage(36);
        ExposureContext::recordHandOver(ProgramFolder::mapWindowsPath(QStringLiteral("C:\\newimage.raw")));
        const qint32 r = V2_writeImageToFile();
        if (r != 0) {
            writeFailed(r, GetVarianLanErrorText(r), kSource4030E);
        } else if (!m_writeFailure.isEmpty()) {
            m_writeFailure.clear();
            showStatus(m_status);
        }
    }
    arm(Timer4030E, Step::EStandby, 0);
}

// The first visit judges the status left by eExposure's last query; further visits use what this
// step stored. At a limit of 100, 100 queries are made and the next visit gives up.
void AcquireImageForm::eStandby()
{
    PanelStateData &panel = PanelState();
    // Close ends the wait at once: the stop resets the panel anyway.
    if (panel.PanelStatus == 0 || AbortRequested) {
        arm(Timer4030E, Step::ECycleEnd, 0);
        return;
    }
    if (m_standbyPolls >= StandbyWaitLimit()) {
        const QString text = GetVarianLanErrorText(kPanelTimedOut) + " (the panel did not return to standby)";
        LogError(kPanelTimedOut, text, kSource4030E);
        if (Settings().Debug == 1)
            V2_set_debug(0);
        V2_reset_state();
        V2_io_enable(0);
        // The sequence ends; the dialog stays open with the time-out until it is closed.
        showStatus("Error #" + QString::number(kPanelTimedOut) + ": " + text);
        // With no step armed and None set, SequenceRunning is false once this tick ends, so Close
        // unloads the dialog directly.
        m_step = Step::None;
        return;
    }
    ++m_standbyPolls;
    qint32 status = 0, ready = 0;
    // A query that fails says nothing about the panel: it does not count as standby.
    if (V2_query_status(status, ready) == 0) {
        panel.PanelStatus = status;
        panel.PanelReady = ready;
    }
    arm(Timer4030E, Step::EStandby, Settings().TimerDelay);
}

void AcquireImageForm::eCycleEnd()
{
    if (!AbortRequested)
        arm(Timer4030E, Step::ECycleStart, 100);
    else
        eStop();
}
