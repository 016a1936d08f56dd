#pragma once
#include "platform/libimage.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class DicomViewer;
class QWidget;
class StudyStrip;

// The e-mail export's program-wide state.
struct EmailExportState
{
    // The DICOM files chosen for the e-mail export, in strip order; built anew by each export.
    QStringList EmailSelection;
    // Set by ExportForm when the export folder is complete; read and cleared by the main window,
    // which then starts the e-mail program on MailFolder.
    bool MailPending = false;
    QString MailFolder;

    void reset() { *this = EmailExportState(); }
};

EmailExportState &EmailExport();

// File > Export: the displayed image as a DICOM file where the user chooses, and the marked
// thumbnails as an e-mail archive handed to the e-mail program "mailer.exe" of the program folder.
class FileExport : public QObject
{
    Q_OBJECT
public:
    // window: owner of the dialogs; viewer: the main viewer DV(0).
    FileExport(QWidget *window, DicomViewer *viewer, QObject *parent = nullptr);

    // Writes the viewer's current image as a part-10 DICOM file in its own transfer syntax under
    // the name chosen in the save dialog (".dcm" appended unless the name ends in it, any case).
    // Nothing with an empty viewer or on Cancel; a file that cannot be written is reported.
    void mnuFileExportDicom_Click();
    // Collects the visible marked strip entries into EmailSelection, shows ExportForm modally and
    // starts the e-mail program when it prepared a mail. Nothing when no entry is marked.
    void mnuFileExportEmail_Click();

    // ---- steps without a window ----
    // The file the DICOM export writes for the dialog's answer: a name without a file part
    // (a folder) becomes that folder/<baseName>.dcm; a name not ending in ".dcm" (any case) gets
    // ".dcm" appended.
    static QString DicomExportFileName(const QString &chosen, const QString &baseName);
    // The image's SOP Instance UID when it can be a file name, else a new UID.
    static QString ExportBaseName(const QString &sopInstanceUid);
    // The files of the visible, marked entries of the strip, in strip order.
    static QStringList MarkedStripFiles(const StudyStrip &strip);
    // Starts the e-mail program on the folder (the folder is its only argument); it is neither
    // waited for nor watched. A program that is missing or does not start is reported.
    static bool StartMailer(QWidget *window, const QString &folder);

    // ---- stand-ins for tests ----
    // The save dialog: (owner, start folder, proposed file name, filter) -> the chosen path,
    // "" on Cancel. Empty puts the real dialog back.
    using SaveDialog = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
    static void setSaveDialog(SaveDialog dialog);
    // The export window, shown modally. Empty puts ExportForm back.
    using ExportDialog = std::function<void(QWidget *)>;
    static void setExportDialog(ExportDialog dialog);

    // The folder the save dialog starts in (the program folder unless set).
    QString InitialFolder;

private:
    QWidget *m_window;
    DicomViewer *m_viewer;
};
