/*
 * Carries out the delete run as a chain of timer steps inside the dialog's event loop. Form_Load
 * (automatic mode) or cmdRun_Click builds the statements into the shared CleanUpState() and starts
 * DeleteTimer; its tick counts and lists the images, and deleteNextImage then removes one per
 * pass. A run finishes in endRun, whether it was completed, cancelled, failed or found nothing.
 * DeleteRunning is set from the tick until endRun, and while it is set, Cancel and closing are
 * only requests that the next step picks up.
 */
#include "cleanupform.h"
#include "cleanupselection.h"
#include "databasetexts.h"
#include "imagecleanup.h"
#include "imagedatabase.h"
#include "localqueryform.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

namespace {

// Raised in the constructor and lowered in the destructor; the free-space check asks for it
// through anyOpen() so as not to start a second clean-up.
int g_openForms = 0;

const QString kRunSource = QStringLiteral("CleanUpForm DeleteTimer");

QString withNumber(QString text, const QString &placeholder, qint64 number)
{
    return text.replace(placeholder, QString::number(number), Qt::CaseSensitive);
}

} // namespace

CleanUpForm::CleanUpForm(QWidget *owner) : QDialog(owner)
{
    ++g_openForms;
    setObjectName(QStringLiteral("CleanUpForm"));
    setWindowTitle(QStringLiteral("CleanUp Wizard"));
    if (owner)
        setWindowIcon(owner->windowIcon());

    lblCommand = new QLabel(QStringLiteral("Command:"), this);
    lblCommand->setObjectName(QStringLiteral("lblCommand"));
    lblCommand->setTextFormat(Qt::PlainText);
    cboAction = new QComboBox(this);
    cboAction->setObjectName(QStringLiteral("cboAction"));
    cboAction->setEditable(false);
    cboCommand = new QComboBox(this);
    cboCommand->setObjectName(QStringLiteral("cboCommand"));
    cboCommand->setEditable(false);
    cmdRun = new QPushButton(QStringLiteral("Run"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cmdRun->setAutoDefault(false);
    lblStatus = new QLabel(QStringLiteral("Status:"), this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    txtStatus = new QPlainTextEdit(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    vbProg = new QProgressBar(this);
    vbProg->setObjectName(QStringLiteral("vbProg"));
    vbProg->setRange(0, 1); // a range of 0..0 would show a busy bar
    vbProg->setValue(0);
    vbProg->setTextVisible(false);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);

    auto *choice = new QGridLayout;
    choice->addWidget(lblCommand, 0, 0, 1, 3);
    choice->addWidget(cboAction, 1, 0);
    choice->addWidget(cboCommand, 1, 1);
    choice->addWidget(cmdRun, 1, 2);
    choice->setColumnStretch(0, 3);
    choice->setColumnStretch(1, 2);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(vbProg, 1);
    bottom->addWidget(cmdCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addSpacing(8);
    layout->addWidget(lblStatus);
    layout->addWidget(txtStatus, 1);
    layout->addLayout(bottom);
    resize(560, 340);

    DeleteTimer = new QTimer(this);
    DeleteTimer->setObjectName(QStringLiteral("DeleteTimer"));
    // The timer repeats by nature, so its handler stops it first. Between start and tick,
    // isActive() marks a run that is scheduled but not begun.
    DeleteTimer->setInterval(100);
    m_stepTimer = new QTimer(this);
    // Single-shot with no delay: each step must start it again for the next image, and a run stops
    // simply by not doing so. Clicks and repaints are handled between two steps.
    m_stepTimer->setSingleShot(true);
    m_stepTimer->setInterval(0);

    connect(cmdRun, &QPushButton::clicked, this, &CleanUpForm::cmdRun_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &CleanUpForm::cmdCancel_Click);
    connect(DeleteTimer, &QTimer::timeout, this, &CleanUpForm::DeleteTimer_Timer);
    connect(m_stepTimer, &QTimer::timeout, this, &CleanUpForm::deleteNextImage);
    Form_Load();
}

CleanUpForm::~CleanUpForm()
{
    --g_openForms;
}

bool CleanUpForm::anyOpen()
{
    return g_openForms > 0;
}

void CleanUpForm::Form_Load()
{
    const ProgramSettings &s = Settings();
    // The setting counts weeks: 4 gives 28 days in the first entry of the list.
    const qint64 days = 7 * qint64(s.StudyDelete);
    const DbTextBatch texts;
    setWindowTitle(DbComponentText(QStringLiteral("CleanUpForm"), windowTitle()));
    cmdRun->setText(DbComponentText(QStringLiteral("cmdRun"), cmdRun->text()));
    cmdCancel->setText(DbComponentText(QStringLiteral("cmdCancel"), cmdCancel->text()));
    lblCommand->setText(DbTitleText(QStringLiteral("lblCommand")));
    lblStatus->setText(DbTitleText(QStringLiteral("lblStatus")));

    cboAction->clear();
    cboAction->addItem(withNumber(DbComponentText(QStringLiteral("cboAction.1"), QString()), QStringLiteral("%days"), days));
    // The order of the entries matters, because the position is passed on as the selection index:
    // text cboAction.1 sits at index 0 (older than the age) and cboAction.4 at index 3 (all
    // images).
    for (int n = 2; n <= 4; ++n)
        cboAction->addItem(DbComponentText(QStringLiteral("cboAction.%1").arg(n), QString()));
    cboAction->setCurrentIndex(0);
    cboCommand->clear();
    for (int n = 1; n <= 2; ++n)
        cboCommand->addItem(DbComponentText(QStringLiteral("cboCommand.%1").arg(n), QString()));
    cboCommand->setCurrentIndex(0);

    // The mode is read only here, so changing it later has no effect on a window already built.
    // The timer is started during construction but ticks only when an event loop runs, normally
    // that of exec(). Run stays disabled until endRun enables it again.
    if (CleanUpState().CleanUpAutoMode == 1) {
        CleanUpState().build(CleanUpSelection(CleanUpSelection::OlderThanAge, s.StudyDelete, QDate::currentDate()));
        cmdRun->setEnabled(false);
        DeleteTimer->start();
    }
}

void CleanUpForm::cmdRun_Click()
{
    // Both tests are needed: the timer is active before the run begins, and DeleteRunning is set
    // once the tick has stopped it.
    if (DeleteRunning || DeleteTimer->isActive())
        return;
    cmdRun->setEnabled(false);
    // Built anew for each click, so the cut-off follows today's date and the present setting. This
    // must come before either command, since both the review and the delete run work from the
    // shared selection.
    CleanUpState().build(CleanUpSelection(cboAction->currentIndex(), Settings().StudyDelete, QDate::currentDate()));
    if (cboCommand->currentIndex() == 1) {
        OpenLocalQueryForm(this);
        cmdRun->setEnabled(true);
        return;
    }
    DeleteTimer->start();
}

// During a run this only leaves a request, which deleteNextImage sees before it takes the next
// image. A run that is scheduled but not begun is dropped by close(), which ends in done().
void CleanUpForm::cmdCancel_Click()
{
    if (DeleteRunning)
        CancelRequested = true;
    else
        close();
}

// Esc, the close box and close() on the visible dialog all arrive here through reject(), so this
// one place keeps the window alive while a run still uses its members.
void CleanUpForm::done(int result)
{
    // A run in hand ends as with Cancel; the window closes once it has ended.
    if (DeleteRunning) {
        CancelRequested = true;
        m_closeWhenDone = true;
        return;
    }
    // Drops a run whose tick is still due, so closing within the 100 ms deletes nothing.
    DeleteTimer->stop();
    QDialog::done(result);
}

void CleanUpForm::appendStatus(const QString &line)
{
    // Setting the whole text puts the cursor back at the start, so it is moved to the end to keep
    // the newest line in view.
    txtStatus->setPlainText(txtStatus->toPlainText() + QLatin1Char('\n') + line);
    txtStatus->moveCursor(QTextCursor::End);
}

void CleanUpForm::DeleteTimer_Timer()
{
    DeleteTimer->stop();
    DeleteRunning = true;
    CancelRequested = false;
    m_pending.clear();
    m_next = 0;
    m_deleted = 0;

    ImageDatabase &db = ImageDatabase::instance();
    // endRun closes the database, so a second run in the same window has to open it again.
    if (!db.isOpen() && !db.open())
        return failRun(db.lastErrorNumber(), db.lastErrorText());
    ImageCleanUp::Error error;
    const auto n = ImageCleanUp::count(CleanUpState().CleanUpCountQuery, &error);
    if (!n)
        return failRun(error.number, error.text);
    if (*n == 0) {
        txtStatus->setPlainText(DbTitleText(QStringLiteral("Status0")));
        return endRun();
    }
    // The progress bar works with int, so a count above INT_MAX is cut to 2147483647. The count is
    // above zero here, which avoids the busy bar of an empty range.
    vbProg->setRange(0, int(qMin<qint64>(*n, INT_MAX)));
    vbProg->setValue(0);
    txtStatus->setPlainText(withNumber(DbTitleText(QStringLiteral("Status3")), QStringLiteral("%ImageCount"), *n));
    const auto uids = ImageCleanUp::instanceUids(CleanUpState().CleanUpSelectQuery, &error);
    if (!uids)
        return failRun(error.number, error.text);
    // The whole list of UIDs is fetched before the first deletion, so deleting rows cannot disturb
    // a query still being read.
    m_pending = *uids;
    // Count and list come from two separate queries. Should the list be longer, the bar's range
    // grows with it.
    if (m_pending.size() > vbProg->maximum())
        vbProg->setMaximum(int(m_pending.size()));
    // One image per pass of the event loop: a click on Cancel is seen before the next one.
    m_stepTimer->start();
}

void CleanUpForm::deleteNextImage()
{
    // A cancelled run and a completed one end the same way, so the number of images deleted so far
    // is reported in both cases.
    if (CancelRequested || m_next >= m_pending.size())
        return endSelection();
    const QString uid = m_pending.at(m_next++);
    ImageCleanUp::Error error;
    // A failed image is logged and passed over; it does not stop the run. With 10 images and 2
    // failures the bar reaches 10, while the status line reports 8.
    if (ImageCleanUp::deleteImage(uid, Settings().ImageStorageDir, &error))
        ++m_deleted;
    else
        LogError(error.number, error.text, kRunSource);
    vbProg->setValue(vbProg->value() + 1);
    m_stepTimer->start();
}

void CleanUpForm::endSelection()
{
    m_pending.clear();
    appendStatus(withNumber(DbTitleText(QStringLiteral("Status2")), QStringLiteral("%ImageCount"), m_deleted));
    endRun();
}

// Reached only before the first deletion, when the database cannot be opened or a query fails. The
// details go to the log and the user sees a general line; the run still ends through endRun.
void CleanUpForm::failRun(int number, const QString &description)
{
    LogError(number, description, kRunSource);
    appendStatus(DbTitleText(QStringLiteral("Status6")));
    endRun();
}

// The order matters: the patients are removed while the database is still in use, and
// DeleteRunning is cleared before close(), because done() would otherwise take the closing for one
// more cancel request. Receivers of runEnded find the window idle again but not yet closed by this
// method.
void CleanUpForm::endRun()
{
    const ProgramSettings &s = Settings();
    if (s.DontKeepPatient == 1) {
        appendStatus(DbTitleText(QStringLiteral("Status4")));
        DeletePatientsWithoutImages();
    }
    appendStatus(DbTitleText(QStringLiteral("Status5")));
    CloseImageDatabase();
    DeleteRunning = false;
    cmdRun->setEnabled(true);
    emit runEnded();
    // With AutoDelete 1 the window closes after any run, including one started by hand with Run.
    if (s.AutoDelete == 1 || m_closeWhenDone)
        close();
}

// Opens the database itself if needed, as endRun also comes here after a failed opening. An error
// is only logged, so the run still ends normally.
void CleanUpForm::DeletePatientsWithoutImages()
{
    ImageDatabase &db = ImageDatabase::instance();
    ImageCleanUp::Error error;
    if (!db.isOpen() && !db.open())
        error = {db.lastErrorNumber(), db.lastErrorText()};
    else if (ImageCleanUp::deletePatientsWithoutImages(&error))
        return;
    LogError(error.number, error.text, QStringLiteral("CleanUpForm DeletePatientsWithoutImages"));
}

void OpenCleanUpForm(QWidget *owner)
{
    CleanUpForm form(owner);
    form.exec();
}
