/*
 * Carries out the viewer's two export commands: saving the current image as a .dcm file, and
 * mailing the images marked in the study strip. The mail command and ExportForm talk through the
 * one EmailExport() state: the command fills EmailSelection, the dialog answers with MailPending
 * and MailFolder, and the mail program is started only after the dialog has closed. Either dialog
 * can be replaced by a callback, which is then used instead of the built-in window.
 */
#include "fileexport.h"
#include "exportform.h"
#include "acquisition/dicomhelpers.h"
#include "acquisition/scanfiles.h"
#include "core/errorlog.h"
#include "core/utilities.h"
#include "database/databasetexts.h"
#include "database/messageboxes.h"
#include "database/studystrip.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/programfolder.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Holds one callback for the whole process, made on first use. While none is set it tests false
// and the Qt file dialog is shown.
FileExport::SaveDialog &saveDialog()
{
    static FileExport::SaveDialog dialog;
    return dialog;
}

FileExport::ExportDialog &exportDialog()
{
    static FileExport::ExportDialog dialog;
    return dialog;
}

} // namespace

EmailExportState &EmailExport()
{
    static EmailExportState state;
    return state;
}

FileExport::FileExport(QWidget *window, DicomViewer *viewer, QObject *parent)
    : QObject(parent), m_window(window), m_viewer(viewer)
{
}

void FileExport::setSaveDialog(SaveDialog dialog) { saveDialog() = std::move(dialog); }
void FileExport::setExportDialog(ExportDialog dialog) { exportDialog() = std::move(dialog); }

// An unusable UID is replaced by a new one on each call, so a caller that needs the same name
// twice must keep the result, as mnuFileExportDicom_Click does with baseName.
QString FileExport::ExportBaseName(const QString &sopInstanceUid)
{
    return ScanFiles::isValidUid(sopInstanceUid) ? sopInstanceUid : GetNewUID();
}

// With base name "1.2.3", an empty choice gives "1.2.3.dcm", "out/" gives "out/1.2.3.dcm", "a.DCM"
// stays as it is and "scan.1" becomes "scan.1.dcm". The folder test comes before the ending test,
// so an existing folder named "x.dcm" receives a file inside it.
QString FileExport::DicomExportFileName(const QString &chosen, const QString &baseName)
{
    if (chosen.isEmpty())
        return baseName + QStringLiteral(".dcm");
    if (chosen.endsWith(QLatin1Char('/')) || QFileInfo(chosen).isDir())
        return QDir(chosen).filePath(baseName + QStringLiteral(".dcm"));
    if (chosen.toUpper().endsWith(QLatin1String(".DCM")))
        return chosen;
    return chosen + QStringLiteral(".dcm");
}

void FileExport::mnuFileExportDicom_Click()
{
    if (!m_viewer || m_viewer->ViewerImages().ItemCount() == 0)
        return;
    // The image the tools act on; a blank one from before any load is not the viewer's.
    LibImagePtr image = Viewer().CurrentImage;
    if (!image || m_viewer->ViewerImages().IndexOf(image) == 0)
        image = m_viewer->ViewerCurrentImage();
    if (!image)
        return;

    const QString baseName = ExportBaseName(image->SopInstanceUid());
    const QString folder = InitialFolder.isEmpty() ? ProgramFolder::path() : InitialFolder;
    const QString filter = QStringLiteral("Dicom Image (*.dcm)");
    const QString proposed = baseName + QStringLiteral(".dcm");
    QString chosen;
    if (saveDialog()) {
        chosen = saveDialog()(m_window, folder, proposed, filter);
    } else {
        QString selectedFilter = filter;
        chosen = QFileDialog::getSaveFileName(m_window, QString(), QDir(folder).filePath(proposed), filter,
                                              &selectedFilter, QFileDialog::DontConfirmOverwrite);
    }
    if (chosen.isEmpty())
        return; // Cancel: nothing is written

    const QString path = DicomExportFileName(chosen, baseName);
    try {
        // A LibError thrown here skips the success message and goes to the log and an error box.
        image->WriteFile(path, true, image->TransferSyntaxUid());
        // Say where the file went.
        QString done = DbTitleText(QStringLiteral("ExportDicomDone"));
        if (done.isEmpty())
            done = QStringLiteral("The image has been saved as:");
        MsgBox(m_window, done + QStringLiteral("\r\n") + QDir::toNativeSeparators(path), MessageBoxes::Icon::Information);
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), QStringLiteral("MainForm mnuFileExportDicom_Click"));
        MsgBox(m_window, QStringLiteral("Error #%1: %2").arg(e.number()).arg(e.description()),
               MessageBoxes::Icon::Critical);
    }
}

// Entry 0 is never looked at: with an entryCount() of 4, entries 1 to 3 are tested. A marked entry
// that is hidden is left out.
QStringList FileExport::MarkedStripFiles(const StudyStrip &strip)
{
    QStringList files;
    for (int i = 1; i < strip.entryCount(); ++i)
        if (strip.entryVisible(i) && strip.entryMarked(i))
            files << strip.entryPath(i);
    return files;
}

void FileExport::mnuFileExportEmail_Click()
{
    EmailExportState &state = EmailExport();
    // Cleared first, so that without a current strip an earlier selection is not mailed again.
    state.EmailSelection.clear();
    if (const StudyStrip *strip = StudyStrip::current())
        state.EmailSelection = MarkedStripFiles(*strip);
    if (state.EmailSelection.isEmpty())
        return;

    // Reset before the dialog opens, so a true value afterwards can only come from this run; a
    // cancelled dialog leaves it false and no mail program starts.
    state.MailPending = false;
    if (exportDialog()) {
        exportDialog()(m_window);
    } else {
        ExportForm form(m_window);
        form.exec();
    }
    if (!state.MailPending)
        return;
    state.MailPending = false;
    StartMailer(m_window, state.MailFolder);
}

// A non-empty problem text doubles as the failure flag. On failure the export folder is kept and
// named in the message, so the user can still get at the archive and the texts.
bool FileExport::StartMailer(QWidget *window, const QString &folder)
{
    const QString program = ProgramFolder::file(QStringLiteral("mailer.exe"));
    QString problem;
    if (!QFileInfo(program).isFile())
        problem = QStringLiteral("The e-mail program \"%1\" was not found.").arg(program);
    else if (StartProgram(program, {folder}, ProgramFolder::path()) == 0)
        problem = QStringLiteral("The e-mail program \"%1\" could not be started.").arg(program);
    if (problem.isEmpty())
        return true;
    LogError(LibError::FileNotFound, problem, QStringLiteral("MainForm mnuFileExportEmail_Click"));
    MsgBox(window, problem + QStringLiteral("\r\nThe e-mail export stays in ") + folder + QStringLiteral("."),
           MessageBoxes::Icon::Exclamation);
    return false;
}
