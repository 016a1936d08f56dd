/*
 * Runs the panel's offset calibration from a dialog without blocking the event loop. The button or
 * AutoStartTimer leads to cmdStartCalibration_Click(), which picks the start routine for the panel
 * model; from then on PassTimer calls pass(), which queries the progress once and arms the timer
 * again. A run ends by completion, a query error, the time limit or closing the dialog. m_running
 * guards against a second start and tells the destructor and reject() whether the panel still has
 * to be reset, so each way out clears it.
 */
#include "offsetform.h"
#include "platform/namedcontrols.h"
#include "varianlan.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include "platform/varianlanlibrary.h"
#include "platform/varianlibrary.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *kSourceR = "OffsetForm Calibrate4030R";
const char *kSourceE = "OffsetForm Calibrate4030E";
// Wait between two progress queries, in milliseconds. pass() also multiplies it by the number of
// passes to get the time spent, so changing it changes how many passes fit into the limit.
constexpr int kPassMsR = 1000;
constexpr int kPassMsE = 100;

using NamedControls::label;

void showError(QWidget *parent, const QString &text)
{
    MsgBox(parent, text, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok, AppState().AppTitle);
}

} // namespace

OffsetForm::OffsetForm(QWidget *owner) : QDialog(owner)
{
    setObjectName("OffsetForm");
    setWindowTitle("Offset Calibration");
    setModal(true);

    lblOffset = label("lblOffset", "Offset Calibration", this);
    QFont heading = lblOffset->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    lblOffset->setFont(heading);
    lblLastCall = label("lblLastCall", "Last Calibration:", this);
    lblDateTime = label("lblDateTime", "Date/Time String", this);
    Label2 = label("Label2", "", this);
    Label2->setWordWrap(true);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 8);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    cmdStartCalibration = new QPushButton("Start calibration", this);
    cmdStartCalibration->setObjectName("cmdStartCalibration");
    connect(cmdStartCalibration, &QPushButton::clicked, this, &OffsetForm::cmdStartCalibration_Click);

    AutoStartTimer = new QTimer(this);
    AutoStartTimer->setObjectName("AutoStartTimer");
    AutoStartTimer->setSingleShot(true);
    AutoStartTimer->setInterval(50);
    connect(AutoStartTimer, &QTimer::timeout, this, &OffsetForm::AutoStartTimer_Timer);
    PassTimer = new QTimer(this);
    PassTimer->setObjectName("PassTimer");
    PassTimer->setSingleShot(true);
    connect(PassTimer, &QTimer::timeout, this, &OffsetForm::pass);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblOffset);
    auto *last = new QHBoxLayout;
    last->addWidget(lblLastCall);
    last->addSpacing(TwipsToPixels(50));
    last->addWidget(lblDateTime, 1);
    layout->addLayout(last);
    layout->addWidget(Label2);
    layout->addWidget(ProgressBar1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cmdStartCalibration);
    layout->addLayout(row);
    setMinimumWidth(380);

    // Must come last: it fills the labels and the button and may start AutoStartTimer, which all
    // have to exist by then.
    Form_Load();
}

OffsetForm::~OffsetForm()
{
    // Destroyed in the middle of a calibration (its owner went away): the panel is freed.
    if (m_running) {
        PassTimer->stop();
        if (m_panel == Panel::R)
            V_reset_state();
        else if (m_panel == Panel::E)
            V2_reset_state();
    }
}

namespace {
// A QPointer turns null when the form is deleted, so a form destroyed elsewhere is not deleted
// again at program end.
QPointer<OffsetForm> g_loaded;
} // namespace

// Does nothing while a form is already waiting. The constructor runs Form_Load(), so a calibration
// that is due can start while the form is still hidden.
void OffsetForm::LoadHidden()
{
    if (g_loaded)
        return;
    g_loaded = new OffsetForm(nullptr);
    // Never shown (no panel link at start): it goes with the program.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, g_loaded.data(), [] { delete g_loaded.data(); });
}

// Hands the waiting form over, or null when there is none. It has no parent, so the caller now has
// to see to its deletion; the handler at program end finds only a null pointer.
OffsetForm *OffsetForm::takeLoaded()
{
    OffsetForm *form = g_loaded.data();
    g_loaded = nullptr;
    return form;
}

QString OffsetForm::LastCalibrationText()
{
    return GetSetting("PaxScan", "Scanner", "Calibration", "N/A");
}

void OffsetForm::Form_Load()
{
    lblDateTime->setText(LastCalibrationText());
    try {
        OpenLanguageDatabase();
        // Both texts are fetched before either is set, so a failed lookup here changes neither the
        // title nor the button.
        const QString caption = GetComponentText(objectName());
        const QString button = GetComponentText(cmdStartCalibration->objectName());
        setWindowTitle(caption);
        cmdStartCalibration->setText(button);
        lblOffset->setText(GetTitleText(lblOffset->objectName()));
        lblLastCall->setText(GetTitleText(lblLastCall->objectName()));
    } catch (const LanguageError &) {
        // The design captions stay.
    }
    // Outside the try block, so it runs whether or not the lookups succeeded.
    CloseLanguageDatabase();

    PanelStateData &panel = PanelState();
    if (Settings().AutoCalibrate && panel.CalibrationDue) {
        // Cleared before the timer starts, so that a form created later does not start the same
        // calibration again.
        panel.CalibrationDue = false;
        AutoStartTimer->start();
    }
}

// Does at once what the active timer would do later, one step per call; false means nothing is
// waiting. Each timer is stopped first so that its timeout does not run the step a second time.
// Calling this in a loop drives a calibration to its end without an event loop, and each pass
// still counts as a full interval towards the time limit.
bool OffsetForm::RunPendingStep()
{
    if (AutoStartTimer->isActive()) {
        AutoStartTimer->stop();
        AutoStartTimer_Timer();
        return true;
    }
    if (PassTimer->isActive()) {
        PassTimer->stop();
        pass();
        return true;
    }
    return false;
}

void OffsetForm::AutoStartTimer_Timer()
{
    AutoStartTimer->stop();
    cmdStartCalibration_Click();
}

// Model 0 is the 4030R and model 1 the 4030E; with any other value the click has no effect.
void OffsetForm::cmdStartCalibration_Click()
{
    if (m_running)
        return;
    const qint16 model = PanelModelInUse();
    if (model == 0)
        Calibrate4030R();
    else if (model == 1)
        Calibrate4030E();
}

// A nonzero code from V_offset_cal means that no run began: the error is shown, the button works
// again and m_running stays false. After a good start the progress is queried right away, so a
// calibration that is already complete finishes here without a timer pass.
void OffsetForm::Calibrate4030R()
{
    if (m_running)
        return;
    cmdStartCalibration->setEnabled(false);
    V_io_enable(0);
    V_reset_state();
    const qint32 rc = V_offset_cal(Settings().crntModeSelect);
    if (rc != 0) {
        showError(this, "Error #" + QString::number(rc) + ": " + Messages()[23]);
        cmdStartCalibration->setEnabled(true);
        return;
    }
    m_panel = Panel::R;
    m_running = true;
    m_passes = 0;
    m_waitPointer = true;
    setCursor(Qt::WaitCursor);
    // Cleared so that a completion value left by an earlier run cannot end this one.
    m_count = m_complete = m_third = m_fourth = 0;
    V_queryProgress(m_count, m_complete, m_third, m_fourth);
    if (m_complete != 0)
        finish();
    else
        PassTimer->start(kPassMsR);
}

void OffsetForm::Calibrate4030E()
{
    if (m_running)
        return;
    cmdStartCalibration->setEnabled(false);
    const qint32 rc = V2_offset_cal(Settings().crntModeSelect);
    if (rc != 0) {
        showError(this, "Error #" + QString::number(rc) + ": " + Messages()[22] + "\r\n" + GetVarianLanErrorText(rc));
        cmdStartCalibration->setEnabled(true);
        return;
    }
    m_panel = Panel::E;
    m_running = true;
    m_passes = 0;
    m_waitPointer = true;
    setCursor(Qt::WaitCursor);
    m_count = m_complete = m_third = m_fourth = 0;
    // The 4030E queries first inside the loop.
    PassTimer->start(0);
}

// One progress query. The timer is single-shot and is armed again only at the end, so queries
// never overlap and every return before that stops the polling.
void OffsetForm::pass()
{
    PassTimer->stop();
    if (!m_running)
        return;
    if (m_panel == Panel::R) {
        V_queryProgress(m_count, m_complete, m_third, m_fourth);
        showProgress();
        if (m_complete != 0) {
            finish();
            return;
        }
    } else {
        const qint32 rc = V2_query_progress(m_count, m_complete, m_third, m_fourth);
        if (rc > 0) {
            // The run is marked as ended before the message appears, so closing the dialog from
            // here on does not cancel it again.
            m_running = false;
            normalPointer();
            showError(this, "Error #" + QString::number(rc) + ": " + Messages()[47] + "\r\n" + GetVarianLanErrorText(rc));
            cmdStartCalibration->setEnabled(true);
            return;
        }
        showProgress();
        if (m_complete != 0) {
            finish();
            return;
        }
    }
    ++m_passes;
    const int passMs = m_panel == Panel::R ? kPassMsR : kPassMsE;
    // Time is counted in passes, not by a clock: with a limit of 60000 ms the R panel would get 60
    // passes and the E panel 600. Completion is checked earlier, so a calibration that completes
    // in the last pass still succeeds. The 64-bit product cannot overflow.
    if (qint64(m_passes) * passMs >= CalibrationTimeLimitMs) {
        timedOut();
        return;
    }
    PassTimer->start(passMs);
}

// The bar ends at 8: a count of 9 still appears in the text but leaves the bar where it was.
void OffsetForm::showProgress()
{
    Label2->setText(Messages()[38] + QString::number(m_count));
    if (m_count <= ProgressBar1->maximum())
        ProgressBar1->setValue(m_count);
}

void OffsetForm::normalPointer()
{
    if (m_waitPointer) {
        unsetCursor();
        m_waitPointer = false;
    }
}

// The only place that stores a calibration time; failed, timed-out and cancelled runs keep the
// previous one. The time is saved as text in the system's short format, and LastCalibrationText()
// returns it unchanged.
void OffsetForm::finish()
{
    if (m_panel == Panel::R)
        V_reset_state();
    m_running = false;
    Label2->setText(Messages()[39]);
    normalPointer();
    SaveSetting("PaxScan", "Scanner", "Calibration",
                QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    accept();
}

// The timer stops before the panel is reset, so no further query follows the reset. m_panel keeps
// its value because timedOut() reads it afterwards.
void OffsetForm::stopRunning()
{
    PassTimer->stop();
    if (m_panel == Panel::R)
        V_reset_state();
    else
        V2_reset_state();
    m_running = false;
    normalPointer();
}

// The dialog stays open with the reason in Label2, and the button is enabled so that the user can
// try again.
void OffsetForm::timedOut()
{
    stopRunning();
    const bool r = m_panel == Panel::R;
    const QString text = GetVarianLanErrorText(kPanelTimedOut) + ": the offset calibration did not complete within "
                         + QString::number(CalibrationTimeLimitMs / 1000) + " seconds.";
    LogError(kPanelTimedOut, text, r ? kSourceR : kSourceE);
    Label2->setText(text);
    showError(this, "Error #" + QString::number(kPanelTimedOut) + ": " + text);
    cmdStartCalibration->setEnabled(true);
}

void OffsetForm::cancel()
{
    stopRunning();
    if (Settings().Debug == 1)
        LogDebug(QStringLiteral("Offset calibration cancelled."));
}

// In a QDialog both the Escape key and the window's close button end up here, whereas a completed
// calibration leaves through accept().
void OffsetForm::reject()
{
    // Closing the dialog while the calibration runs cancels it; nothing is stored.
    if (m_running)
        cancel();
    QDialog::reject();
}
