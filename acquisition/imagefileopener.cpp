#include "imagefileopener.h"
#include "exposurecontext.h"
#include "scanfiles.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/utilities.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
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

// The dialog starts in the folder files were last opened from (kept in the settings store for
// the next run), else in the user's home folder.
const char *kFolderSection = "GUI";
const char *kFolderKey = "OpenFolder";

QString initialFolder()
{
    const QString last = GetSetting(QStringLiteral("PaxScan"), QString::fromLatin1(kFolderSection), QString::fromLatin1(kFolderKey));
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

} // namespace

void ImageFileOpener::setPicker(Picker picker)
{
    standIn() = std::move(picker);
}

QString ImageFileOpener::FileFilter()
{
    return QStringLiteral("All Formats (*.tif *.tiff *.jpg *.jpeg *.bmp *.dcm *.raw);;DICOM Image (*.dcm);;"
                          "TIFF (*.tif *.tiff);;JPEG (*.jpg *.jpeg);;Varian RAW (*.raw);;Windows Bitmap (*.bmp)");
}

void ImageFileOpener::DisplayImage(const QStringList &files)
{
    const QString scans = ProgramFolder::file("scans");
    QDir().mkpath(scans);
    for (const QString &file : files) {
        QString error;
        const QString target = scans + "/" + QFileInfo(file).fileName();
        // A picture or raw frame becomes an image of the patient on show now, also when it is
        // imported after a restart; DICOM files keep their own patient.
        if (ScanFiles::extensionOf(target) != QLatin1String("DCM")
            && !ExposureContext::write(target, ExposureContext::current(), &error)) {
            LogError(-1, error, QStringLiteral("MainForm DisplayImage"));
            continue;
        }
        if (!CopyFileReplacing(file, target, &error)) {
            LogError(-1, error, QStringLiteral("MainForm DisplayImage"));
            if (!QFileInfo::exists(target))
                ExposureContext::drop(target);
        }
    }
}

void ImageFileOpener::mnuFileOpen_Click(MainWindow &form)
{
    const QStringList files = standIn() ? standIn()(&form, FileFilter(), initialFolder())
                                        : QFileDialog::getOpenFileNames(&form, QString(), initialFolder(), FileFilter());
    if (files.isEmpty())
        return;
    form.SetStatusText(1, QStringLiteral("Loading Image(s) please wait ..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DisplayImage(files);
    form.SetStatusText(1, QString::number(files.size()) + QStringLiteral(" Image(s) loaded."));
    QApplication::restoreOverrideCursor();
    SaveSetting(QStringLiteral("PaxScan"), QString::fromLatin1(kFolderSection), QString::fromLatin1(kFolderKey),
                QFileInfo(files.first()).absolutePath());
}
