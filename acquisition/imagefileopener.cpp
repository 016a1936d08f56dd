#include "imagefileopener.h"
#include "core/errorlog.h"
#include "core/mainform.h"
#include "platform/programfolder.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

ImageFileOpener::Picker &standIn()
{
    static ImageFileOpener::Picker picker;
    return picker;
}

// The dialog's folder: where the last command ended (the program folder after each command).
QString &initialFolder()
{
    static QString folder;
    return folder;
}

// Copies under a hidden temporary name in the target's folder and renames it over the target,
// so the watcher never lists a half-written file.
bool copyReplacing(const QString &from, const QString &to, QString *error)
{
    if (!QFileInfo(from).isFile()) {
        *error = QStringLiteral("File not found: ") + from;
        return false;
    }
    const QFileInfo target(to);
    const QString temp = target.absolutePath() + "/." + target.fileName() + ".part";
    QFile::remove(temp);
    QFile src(from);
    if (!src.copy(temp)) {
        *error = src.errorString();
        return false;
    }
    QFile::setPermissions(temp, QFile::permissions(temp) | QFileDevice::WriteOwner);
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace

void ImageFileOpener::setPicker(Picker picker)
{
    standIn() = std::move(picker);
}

QString ImageFileOpener::FileFilter()
{
    return QStringLiteral("All Formats (*.jpg *.bmp *.tif *.dcm *.raw);;DICOM Image (*.dcm);;JPEG (*.jpg);;"
                          "Varian RAW (*.raw);;Windows Bitmap (*.bmp)");
}

void ImageFileOpener::DisplayImage(const QStringList &files)
{
    const QString scans = ProgramFolder::file("scans");
    QDir().mkpath(scans);
    for (const QString &file : files) {
        QString error;
        if (!copyReplacing(file, scans + "/" + QFileInfo(file).fileName(), &error))
            LogError(-1, error, QStringLiteral("MainForm DisplayImage"));
    }
}

void ImageFileOpener::mnuFileOpen_Click(MainForm &form)
{
    if (initialFolder().isEmpty())
        initialFolder() = ProgramFolder::path();
    const QStringList files = standIn() ? standIn()(&form, FileFilter(), initialFolder())
                                        : QFileDialog::getOpenFileNames(&form, QString(), initialFolder(), FileFilter());
    if (files.isEmpty())
        return;
    form.SetStatusText(1, QStringLiteral("Loading Image(s) please wait ..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DisplayImage(files);
    form.SetStatusText(1, QString::number(files.size()) + QStringLiteral(" Image(s) loaded."));
    QApplication::restoreOverrideCursor();
    initialFolder() = ProgramFolder::path();
}
