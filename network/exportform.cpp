/*
 * Runs one e-mail export as a chain of two background jobs joined by signals on the window's
 * thread. Send locks the inputs and starts ExportJPEG; when its worker has written the JPEG files,
 * jpegFilesWritten leads to finishSend, which starts the packing worker, and finishZip then writes
 * the texts and reports through EmailExport(). Three flags steer the chain and stay on the
 * window's thread, while the workers get copies of what they need. A Send that yields no mail
 * removes its export folder again.
 */
#include "exportform.h"
#include "platform/namedcontrols.h"
#include "fileexport.h"
#include "transferform.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "database/messageboxes.h"
#include "platform/ibzip.h"
#include "platform/libimage.h"
#include "platform/liberror.h"
#include "platform/programfolder.h"
#include "platform/textcodec.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// removeExportFolder deletes these three names besides the .jpg files. A further kind of file
// written into the folder must be added there, or rmdir finds the folder not empty and leaves it.
const QString kArchiveName = QStringLiteral("images.zip");
const QString kSubjectFile = QStringLiteral("subject.txt");
const QString kMessageFile = QStringLiteral("message.txt");

using NamedControls::label;

using NamedControls::button;

} // namespace

ExportForm::ExportForm(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("ExportForm"));
    setWindowTitle(QStringLiteral("Send E-Mail"));
    setModal(true);

    lblSubject = label("lblSubject", "Subject:", this);
    lblMessage = label("lblMessage", "Message:", this);
    txtSubject = new QLineEdit(this);
    txtSubject->setObjectName(QStringLiteral("txtSubject"));
    txtBody = new QPlainTextEdit(this);
    txtBody->setObjectName(QStringLiteral("txtBody"));
    txtBody->setTabChangesFocus(true);
    pbExport = new QProgressBar(this);
    pbExport->setObjectName(QStringLiteral("pbExport"));
    pbExport->setTextVisible(true);
    pbExport->setAlignment(Qt::AlignCenter);
    pbExport->setRange(0, 1);
    pbExport->setValue(0);
    pbExport->setFormat(TransferForm::percentText(0, 1));
    cmdSend = button("cmdSend", "Send", this);
    cmdCancel = button("cmdCancel", "Cancel", this);
    cmdSend->setDefault(true);

    auto *grid = new QGridLayout;
    grid->addWidget(lblSubject, 0, 0);
    grid->addWidget(txtSubject, 0, 1);
    grid->addWidget(lblMessage, 1, 0, Qt::AlignTop);
    grid->addWidget(txtBody, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(pbExport, 1);
    buttons->addWidget(cmdSend);
    buttons->addWidget(cmdCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);
    resize(520, 360);

    connect(cmdSend, &QPushButton::clicked, this, &ExportForm::cmdSend_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &ExportForm::cmdCancel_Click);
    connect(&m_watcher, &QFutureWatcherBase::progressValueChanged, this, [this](int value) {
        pbExport->setValue(value);
        pbExport->setFormat(TransferForm::percentText(value, pbExport->maximum()));
    });
    // ExportJPEG emits the same signal by hand when it has no folder, so both endings take one
    // path. Outside a Send the chain stops here and the JPEG files stay in the folder.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &ExportForm::jpegFilesWritten);
    connect(this, &ExportForm::jpegFilesWritten, this, [this] {
        if (m_sending)
            finishSend();
    });
    connect(&m_zipWatcher, &QFutureWatcherBase::finished, this, &ExportForm::finishZip);

    Form_Load();
}

// The workers write into the export folder, so both must have ended before it is deleted. The JPEG
// job stops before its next file; the packing job runs to its end. With no worker running the
// folder stays, which a successful Send relies on: the mail program is started on it after this
// dialog is gone.
ExportForm::~ExportForm()
{
    if (m_watcher.isRunning() || m_zipWatcher.isRunning()) {
        m_watcher.cancel();
        m_watcher.waitForFinished();
        m_zipWatcher.waitForFinished();
        removeExportFolder();
    }
}

// On a LanguageError the controls not reached yet keep the English texts from the constructor; the
// database is closed on both paths.
void ExportForm::Form_Load()
{
    try {
        OpenLanguageDatabase();
        cmdCancel->setText(GetComponentText(QStringLiteral("cmdCancel")));
        cmdSend->setText(GetComponentText(QStringLiteral("cmdSend")));
        lblSubject->setText(GetTitleText(QStringLiteral("lblSubject")));
        lblMessage->setText(GetTitleText(QStringLiteral("lblMessage")));
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), QStringLiteral("ExportForm Form_Load"));
    }
    CloseLanguageDatabase();
}

// The boxes become read-only because finishZip reads them only after the packing, so the mail
// carries the texts as they stood when Send was pressed.
void ExportForm::setLocked(bool locked)
{
    cmdSend->setEnabled(!locked);
    txtSubject->setReadOnly(locked);
    txtBody->setReadOnly(locked);
    cmdCancel->setEnabled(true);
    if (locked)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void ExportForm::cmdSend_Click()
{
    if (m_sending)
        return;
    // The flags must be set before ExportJPEG, because that call can finish the whole Send before
    // it returns: without an export folder, finishSend runs inside it and clears m_sending again.
    m_sending = true;
    m_cancelRequested = false;
    setLocked(true);
    ExportJPEG();
}

void ExportForm::cmdCancel_Click()
{
    if (m_sending) {
        // While the JPEG files are written: the export stops after the image under way and its
        // end unloads the window. Once the archive is being made, Send ends by itself.
        if (!m_finishing) {
            m_cancelRequested = true;
            m_watcher.cancel();
            cmdCancel->setEnabled(false);
        }
        return;
    }
    // The base version is called by name; the virtual reject() leads back here and would recurse
    // without end.
    QDialog::reject();
}

// Esc and the close box arrive here through QDialog, so the override keeps them from closing the
// window while a worker runs.
void ExportForm::reject()
{
    cmdCancel_Click();
}

// Tries up to 3600 names, one second apart. If the folder ending in 120059 exists, the next try
// ends in 120100, since addSecs carries over.
QString ExportForm::NewExportFolder(const QString &exportRoot, const QDateTime &now)
{
    if (!QDir().mkpath(exportRoot))
        return QString();
    QDir root(exportRoot);
    for (int second = 0; second < 3600; ++second) {
        const QString name = now.addSecs(second).toString(QStringLiteral("yyyyMMddHHmmss"));
        if (root.exists(name))
            continue;
        if (root.mkdir(name))
            return root.filePath(name);
        // mkdir can also fail because another process made the folder after the test above; then
        // the name exists and the next second is tried.
        if (!root.exists(name))
            return QString(); // the folder cannot be made at all
    }
    return QString();
}

void ExportForm::ExportJPEG()
{
    setCursor(Qt::WaitCursor);
    m_exportFolder = NewExportFolder(ProgramFolder::file(QStringLiteral("Export")), QDateTime::currentDateTime());
    if (m_exportFolder.isEmpty()) {
        LogError(LibError::FileAccess,
                 QStringLiteral("The export folder cannot be made in %1").arg(ProgramFolder::file(QStringLiteral("Export"))),
                 QStringLiteral("ExportForm ExportJPEG"));
        unsetCursor();
        emit jpegFilesWritten();
        return;
    }
    const QStringList files = EmailExport().EmailSelection;
    // With no files the maximum is still 1, as a range of 0 to 0 would show Qt's moving busy bar.
    pbExport->setRange(0, qMax(1, int(files.size())));
    pbExport->setValue(0);
    pbExport->setFormat(TransferForm::percentText(0, int(files.size())));
    const QString folder = m_exportFolder;
    m_watcher.setFuture(QtConcurrent::run([files, folder](QPromise<QStringList> &promise) {
        promise.setProgressRange(0, int(files.size()));
        const QStringList written = WriteJpegFiles(
            files, folder, [&promise](int k) { promise.setProgressValue(k); },
            [&promise] { return promise.isCanceled(); });
        promise.addResult(written);
    }));
}

// Runs on the worker during an export, so it must not touch a widget. A bad file does not end the
// run: of three files with an unreadable second one, progress reports 1, 2, 3 and two paths are
// returned.
QStringList ExportForm::WriteJpegFiles(const QStringList &dicomFiles, const QString &folder,
                                       const std::function<void(int)> &progress,
                                       const std::function<bool()> &cancelled)
{
    const QString source = QStringLiteral("ExportForm ExportJPEG");
    QStringList written;
    int done = 0;
    for (const QString &file : dicomFiles) {
        if (cancelled && cancelled())
            break;
        try {
            LibImage image;
            image.ReadFile(file);
            ViewerTools::ApplyPrivateDisplayState(image);
            if (!QDir().mkpath(folder))
                throw LibError(LibError::FileAccess, QStringLiteral("The export folder %1 cannot be made").arg(folder));
            const QString target = QDir(folder).filePath(FileExport::ExportBaseName(image.SopInstanceUid()) + QStringLiteral(".jpg"));
            image.ExportJpeg(target, QStringLiteral("JPEG"), 100);
            written << target;
        } catch (const LibError &e) {
            LogError(e.number(), e.description(), source);
        } catch (const std::exception &e) {
            LogError(-1, QString::fromLocal8Bit(e.what()), source);
        }
        ++done;
        if (progress)
            progress(done);
    }
    return written;
}

// Maps the return value of IB_Zip: -2 becomes 2, a positive value 0, and anything else, zero
// included, is logged and becomes 1. Both catch blocks fall through to 3. No box is shown here,
// since a Send calls it on a worker.
qint32 ExportForm::PackArchive(const QString &folder)
{
    const QString source = QStringLiteral("ExportForm CreateZIP");
    try {
        if (folder.isEmpty())
            throw LibError(LibError::InvalidArgument, QStringLiteral("No export folder"));
        const QString archive = QDir(folder).filePath(kArchiveName);
        if (QFileInfo::exists(archive)) {
            QFile::setPermissions(archive, QFileInfo(archive).permissions() | QFileDevice::WriteOwner);
            if (!QFile::remove(archive))
                throw LibError(LibError::FileAccess, QStringLiteral("The archive %1 cannot be deleted").arg(archive));
        }
        IB_ZipArchiveFile(archive);
        IB_ZipStoredDirNames(2);
        IB_ZipRecurseDirs(0);
        IB_ZipCompressType(1);
        IB_ZipFileSpec(folder + QStringLiteral("/*.*"));
        const qint32 r = IB_Zip(1);
        if (r == -2)
            return 2;
        if (r > 0)
            return 0;
        LogError(LibError::FileAccess, QStringLiteral("The archive %1 could not be written (%2)").arg(archive).arg(r), source);
        return 1;
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), source);
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()), source);
    }
    return 3;
}

void ExportForm::zipFailedBox(qint32 result)
{
    if (result == 1)
        MsgBox(this, QStringLiteral("An error occured during ZIP compression!\r\nPlease try again."),
               MessageBoxes::Icon::Critical);
}

qint32 ExportForm::CreateZIP(const QString &folder)
{
    const qint32 r = PackArchive(folder);
    zipFailedBox(r);
    return r;
}

// Hidden and system files are asked for because QDir leaves them out by default. "A.JPG" matches,
// "images.zip" does not, and subfolders are not entered.
void ExportForm::DeleteJpegFiles(const QString &folder)
{
    if (folder.isEmpty())
        return;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &f : files) {
        if (!f.fileName().endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
            continue;
        QFile::setPermissions(f.absoluteFilePath(), f.permissions() | QFileDevice::WriteOwner);
        QFile::remove(f.absoluteFilePath());
    }
}

// All line ends are first reduced to LF and then expanded, so "a", CR LF, "b", CR, "c" comes out
// with exactly two CR LF before the closing one. Without the first replacement a CR LF would turn
// into two line ends. An empty text gives a file of one CR LF.
bool ExportForm::WriteMailText(const QString &path, const QString &text, QString *error)
{
    QString windowsText = text;
    windowsText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    windowsText.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    windowsText.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    windowsText += QLatin1String("\r\n");
    // QSaveFile writes to a temporary file and puts it in place in commit(), so a failed write
    // leaves an earlier file at this path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(TextCodec::toCp1252(windowsText)) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// What this export made goes again; a file of anyone else keeps the folder.
void ExportForm::removeExportFolder()
{
    if (m_exportFolder.isEmpty())
        return;
    DeleteJpegFiles(m_exportFolder);
    const QDir dir(m_exportFolder);
    for (const QString &name : {kArchiveName, kSubjectFile, kMessageFile})
        QFile::remove(dir.filePath(name));
    QDir().rmdir(m_exportFolder);
    m_exportFolder.clear();
}

// Runs after the JPEG step, whether it ended, was cancelled or never started. m_finishing is set
// first, so that a later Cancel no longer asks for a stop that nothing would look at.
void ExportForm::finishSend()
{
    m_finishing = true;
    unsetCursor();
    pbExport->setValue(pbExport->maximum());
    if (m_cancelRequested) {
        removeExportFolder();
        m_sending = m_finishing = false;
        QDialog::reject();
        return;
    }
    if (m_exportFolder.isEmpty()) {
        MsgBox(this, QStringLiteral("An unspecified error occured during ZIP compression!\r\nView log-files for information."),
               MessageBoxes::Icon::Critical);
        removeExportFolder();
        m_sending = m_finishing = false;
        setLocked(false);
        emit sendFinished(-1);
        return;
    }
    // The archive is packed on a worker; the bar runs meanwhile and the window keeps drawing.
    pbExport->setRange(0, 0);
    pbExport->setFormat(QString());
    const QString folder = m_exportFolder;
    // The worker gets the static PackArchive, not CreateZIP, because a message box may only be
    // shown on the window's thread.
    m_zipWatcher.setFuture(QtConcurrent::run([folder] { return PackArchive(folder); }));
}

// Only result 0 with both texts written hands the folder over and returns early. The other cases,
// a failed text (-1) included, drop to the clean-up at the bottom. Result 1 has no branch below
// because zipFailedBox has already told the user.
void ExportForm::finishZip()
{
    pbExport->setRange(0, 1);
    pbExport->setValue(1);
    pbExport->setFormat(TransferForm::percentText(1, 1));
    qint32 result = m_zipWatcher.result();
    zipFailedBox(result);
    try {
        {
            DeleteJpegFiles(m_exportFolder);
            if (result == 0) {
                const QDir dir(m_exportFolder);
                QString error;
                if (!WriteMailText(dir.filePath(kSubjectFile), txtSubject->text(), &error)
                    || !WriteMailText(dir.filePath(kMessageFile), txtBody->toPlainText(), &error)) {
                    LogError(LibError::FileAccess, error, QStringLiteral("ExportForm cmdSend_Click"));
                    MsgBox(this, QStringLiteral("Error #%1: %2").arg(LibError::FileAccess).arg(error),
                           MessageBoxes::Icon::Critical);
                    result = -1;
                } else {
                    // These are set before accept(), because the caller looks at MailPending once
                    // exec() has returned. The folder now belongs to the mail, so
                    // removeExportFolder is not called on this path.
                    EmailExport().MailPending = true;
                    EmailExport().MailFolder = m_exportFolder;
                    m_sending = m_finishing = false;
                    setLocked(false);
                    emit sendFinished(result);
                    accept();
                    return;
                }
            } else if (result == 2) {
                MsgBox(this, QStringLiteral("None of the marked images could be exported.\r\nView log-files for information."),
                       MessageBoxes::Icon::Critical);
            } else if (result == 3) {
                MsgBox(this, QStringLiteral("An unspecified error occured during ZIP compression!\r\nView log-files for information."),
                       MessageBoxes::Icon::Critical);
            }
        }
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()), QStringLiteral("ExportForm cmdSend_Click"));
    }
    // No mail: the folder goes again and the texts stay for another try.
    removeExportFolder();
    m_sending = m_finishing = false;
    setLocked(false);
    // Emitted last, with the flags cleared and the window unlocked, so a receiver may start
    // another Send.
    emit sendFinished(result);
}
