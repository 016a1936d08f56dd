/*
 * Runs one image enhancement on a worker thread and shows its progress in a modal dialog.
 * InitalizeSettings must be called before the window is shown, because showEvent starts the timer
 * whose first tick launches the library with the stored values. The worker hands back an Outcome,
 * which finishRun evaluates on the window's thread before unloadForm ends the dialog. m_started
 * limits the window to one run, and together with m_running it decides whether the user may close
 * it.
 */
#include "viewer/progressform.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/settings.h"
#include "database/messageboxes.h"
#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

QPointer<QProgressBar> EnhancementProgressBar;

qint32 EnhancementProgressCallback(qint32 progress, qint32 total)
{
    QProgressBar *bar = EnhancementProgressBar.data();
    // Without a current bar the progress is dropped and the library simply continues.
    if (!bar)
        return 0;
    // From the worker thread the call is queued to the bar's thread, where widgets may be touched;
    // from the bar's own thread it runs at once. With the bar as context, a queued call is
    // discarded if the bar is destroyed first.
    QMetaObject::invokeMethod(
        bar,
        [bar, progress, total] {
            // The maximum comes first because the value is clamped to it: progress 55 of 40 shows
            // 40. A total of 0 or less gives the range 0 to 0, which Qt draws as a busy indicator.
            bar->setMaximum(std::max(total, 0));
            bar->setValue(std::clamp(progress, bar->minimum(), bar->maximum()));
        },
        Qt::AutoConnection);
    return 0;
}

namespace {
const QString kProcessingSource = QStringLiteral("Image Enhancement Processing");
}

ProgressForm::ProgressForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Processing ..."));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    lblImageEnhancement = new QLabel(QStringLiteral("Image Enhancement Filter"), this);
    lblImageEnhancement->setObjectName(QStringLiteral("lblImageEnhancement"));
    lblImageEnhancement->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
    ProgressBar1->setMinimumWidth(320);
    layout->addWidget(lblImageEnhancement);
    layout->addWidget(ProgressBar1);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &ProgressForm::Timer1_Timer);
    // The watcher lives in the window's thread, so finishRun may use widgets and message boxes.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &ProgressForm::finishRun);
    Form_Load();
}

ProgressForm::~ProgressForm()
{
    // The library's thread must not outlive the window whose values it reads.
    if (m_running)
        m_watcher.waitForFinished();
    // The comparison keeps a bar that another window has registered since.
    if (EnhancementProgressBar == ProgressBar1)
        EnhancementProgressBar = nullptr;
}

void ProgressForm::Form_Load()
{
    try {
        OpenLanguageDatabase();
        setWindowTitle(GetComponentText(QStringLiteral("ProgressForm")));
        lblImageEnhancement->setText(GetTitleText(QStringLiteral("lblImageEnhancement")));
    } catch (...) {
    }
    CloseLanguageDatabase();
}

void ProgressForm::InitalizeSettings(const QString &input, const QString &output, qint32 width, qint32 height,
                                     const QString &parameterFile)
{
    m_input = input;
    m_output = output;
    m_width = width;
    m_height = height;
    m_parameterFile = parameterFile;
    EnhancementProgressBar = ProgressBar1;
}

void ProgressForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Showing the window again after the run has started does not start a second one.
    if (!m_started)
        Timer1->start();
}

void ProgressForm::Timer1_Timer()
{
    // The timer repeats, so it is stopped before anything else can let it fire again.
    Timer1->stop();
    if (m_started)
        return;
    m_started = true;
    try {
        if (Settings().Debug == 1) {
            LogDebug(QStringLiteral("Contextvision filter parameters"));
            LogDebug(QStringLiteral("Input: ") + m_input);
            LogDebug(QStringLiteral("Output: ") + m_output);
            LogDebug(QStringLiteral("W: ") + QString::number(m_width));
            LogDebug(QStringLiteral("H: ") + QString::number(m_height));
            LogDebug(QStringLiteral("Parameter: ") + m_parameterFile);
        }
        const EnhancementLibrary library = Library;
        // An empty function goes the same way as any failed start: logged, window closed, Result()
        // still -1.
        if (!library)
            throw std::runtime_error("No enhancement library");
        // The worker captures these copies and the local library, not the window, so later changes
        // to the members do not reach it.
        const QString input = m_input, output = m_output, parameters = m_parameterFile;
        const qint32 width = m_width, height = m_height;
        // Set before the thread starts, so there is no moment in which the library runs and the
        // window can be closed.
        m_running = true;
        m_watcher.setFuture(QtConcurrent::run([=]() -> Outcome {
            Outcome o;
            // A failure is caught on the worker and carried as text in the Outcome, so finishRun
            // can log it on the window's thread.
            try {
                o.result = library(input, output, width, height, parameters, &EnhancementProgressCallback);
            } catch (const std::exception &e) {
                o.error = QString::fromLocal8Bit(e.what());
            } catch (...) {
                o.error = QStringLiteral("Unknown failure of the enhancement library");
            }
            return o;
        }));
    } catch (const std::exception &e) {
        m_running = false;
        LogError(0, QString::fromLocal8Bit(e.what()), kProcessingSource);
        unloadForm();
    }
}

void ProgressForm::finishRun()
{
    m_running = false;
    const Outcome o = m_watcher.result();
    // After an exception m_result stays -1 and the user sees no message; the failure appears only
    // in the log.
    if (!o.error.isEmpty()) {
        LogError(0, o.error, kProcessingSource);
    } else {
        m_result = o.result;
        reportResult(o.result);
    }
    // Comes after the report, so the window stays open behind a message box until that is
    // answered.
    unloadForm();
}

void ProgressForm::reportResult(qint32 r)
{
    const QString title = AppState().AppTitle;
    switch (r) {
    case CvResult::Success:
        if (Settings().Debug == 1)
            LogDebug(QStringLiteral("Image filter successfully done."));
        break;
    case CvResult::ParameterFile:
        MsgBox(this, Messages()[26] + QStringLiteral("\r\n\r\n") + m_parameterFile, MessageBoxes::Icon::Critical,
               MessageBoxes::Buttons::Ok, title);
        break;
    case CvResult::NotLicensed:
        MsgBox(this, Messages()[25], MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok, title);
        break;
    default:
        // Codes without a case of their own show their number, the only hint to the cause.
        MsgBox(this, QStringLiteral("Error #") + QString::number(r) + QStringLiteral(": ") + Messages()[27],
               MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok, title);
        break;
    }
}

void ProgressForm::unloadForm()
{
    if (EnhancementProgressBar == ProgressBar1)
        EnhancementProgressBar = nullptr;
    // The dialog result is Accepted after failures too, so callers have to look at Result(). A
    // window that was never shown has no modal loop to end and only gets the result set.
    if (isVisible())
        done(QDialog::Accepted);
    else
        setResult(QDialog::Accepted);
}

void ProgressForm::reject()
{
    // Also refuses during the short wait between showing and the first tick, when the run is still
    // to come.
    if (m_running || (isVisible() && !m_started))
        return;
    QDialog::reject();
}

void ProgressForm::closeEvent(QCloseEvent *event)
{
    // Ignored here because the base class would otherwise go on to close the window.
    if (m_running || !m_started) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
