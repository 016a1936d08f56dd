#pragma once
#include <QDateTime>
#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// "Send E-Mail": the subject and the message of an e-mail export. Send turns the images of
// EmailSelection into JPEG files of a new export folder, packs them into "images.zip", writes
// "subject.txt" and "message.txt" and hands the folder to the main window (MailPending,
// MailFolder), which starts the e-mail program on it.
//
// The JPEG files are written on a worker thread while the window shows the progress; Send and
// the text boxes are locked meanwhile, and Cancel (also Esc and the close box) stops the export
// after the image under way and removes its folder. When no archive can be made, no mail is
// prepared, the export folder goes again and the window stays open with the texts typed.
class ExportForm : public QDialog
{
    Q_OBJECT
public:
    explicit ExportForm(QWidget *owner);
    ~ExportForm() override;

    QLabel *lblSubject = nullptr;
    QLabel *lblMessage = nullptr;
    QLineEdit *txtSubject = nullptr;
    QPlainTextEdit *txtBody = nullptr;
    QPushButton *cmdSend = nullptr;
    QPushButton *cmdCancel = nullptr;
    QProgressBar *pbExport = nullptr;

    // The language texts of the buttons and labels; the caption keeps its own text.
    void Form_Load();
    // Starts the export; it ends in sendFinished.
    void cmdSend_Click();
    // Unloads the window without a mail; an export under way stops and its folder goes.
    void cmdCancel_Click();
    // Esc and the close box: as Cancel.
    void reject() override;

    // Makes a new export folder and starts writing the JPEG files of EmailSelection into it; the
    // folder is remembered (ExportFolder()). Ends in jpegFilesWritten. An export folder that
    // cannot be made leaves ExportFolder() empty and ends at once.
    void ExportJPEG();
    // Packs every file of the folder into folder/images.zip (an older archive of that name is
    // deleted first). 0 archive written; 1 the zip failed (the user is told to try again);
    // 2 the folder held nothing to pack; 3 a run-time error (logged).
    qint32 CreateZIP(const QString &folder);
    // CreateZIP without the message box, for the worker that packs the archive during a Send.
    static qint32 PackArchive(const QString &folder);

    QString ExportFolder() const { return m_exportFolder; }
    bool ExportRunning() const { return m_watcher.isRunning() || m_zipWatcher.isRunning(); }

    // ---- steps without a window ----
    // Makes the export folder exportRoot/<yyyymmddhhmmss of now>; when a folder of that name
    // exists already, the next free second is taken, so two exports never share a folder.
    // "" when no folder can be made.
    static QString NewExportFolder(const QString &exportRoot, const QDateTime &now);
    // Writes every DICOM file as folder/<SOP Instance UID>.jpg (quality 100), showing the display
    // state stored in the image (edge enhancement, rotation, flip). A UID that cannot be a file
    // name gives a new UID. A file that cannot be read or written is logged ("ExportForm
    // ExportJPEG") and skipped. progress(k) after the k-th file; cancelled() is asked before each
    // file. Returns the JPEG files written.
    static QStringList WriteJpegFiles(const QStringList &dicomFiles, const QString &folder,
                                      const std::function<void(int)> &progress = {},
                                      const std::function<bool()> &cancelled = {});
    // Deletes every file of the folder whose name ends in ".jpg" (any case), read-only ones too.
    static void DeleteJpegFiles(const QString &folder);
    // Writes the text and CR LF in Windows-1252 (line ends as CR LF), replacing the file as a whole.
    static bool WriteMailText(const QString &path, const QString &text, QString *error);

signals:
    // The JPEG step is over (also when it was cancelled).
    void jpegFilesWritten();
    // A Send ended: the CreateZIP result, or -1 when the export folder could not be made or the
    // texts not be written.
    void sendFinished(qint32 result);

private:
    void finishSend(); // the JPEG files are written: starts packing them
    void finishZip();  // the archive is packed: the texts, or the folder goes
    void zipFailedBox(qint32 result);
    void removeExportFolder();
    void setLocked(bool locked);

    QString m_exportFolder;
    bool m_sending = false;
    bool m_cancelRequested = false;
    bool m_finishing = false; // the archive and the texts are being made
    QFutureWatcher<QStringList> m_watcher;
    QFutureWatcher<qint32> m_zipWatcher;
};
