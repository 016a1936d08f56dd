#include "scanwatcher.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "dicomhelpers.h"
#include "exposurecontext.h"
#include "imageimport.h"
#include "importjournal.h"
#include "importservices.h"
#include "platform/filemove.h"
#include "platform/programfolder.h"
#include "platform/raw2tiff.h"
#include "platform/rawframe.h"
#include "scanfiles.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <sys/stat.h>

namespace {

const QString kSource = QStringLiteral("Mainform Timer1_Timer");

bool debugOn() { return Settings().Debug == 1; }

void debug(const QString &text)
{
    if (debugOn())
        LogDebug(text, QString());
}

// Runs one step under the tick's error trap: a failure is logged and the tick goes on.
template <typename F>
void step(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()), kSource);
    }
}

// Deletes a file; true when it is gone.
bool removeFile(const QString &path)
{
    return QFile::remove(path) || !QFileInfo::exists(path);
}

} // namespace

ScanWatcher::ScanWatcher(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

ScanWatcher &ScanWatcher::of(MainWindow &form)
{
    if (ScanWatcher *w = form.findChild<ScanWatcher *>(QString(), Qt::FindDirectChildrenOnly))
        return *w;
    auto *w = new ScanWatcher(hooksFor(form), &form);
    if (qApp)
        qApp->installEventFilter(w);
    return *w;
}

ScanWatcher::Hooks ScanWatcher::hooksFor(MainWindow &form)
{
    Hooks h;
    MainWindow *f = &form;
    h.statusText = [f](const QString &text) { f->SetStatusText(1, text); };
    h.raw2tiff = [](const QString &raw, const QString &tiff) {
        return RAW2TIFF(raw, tiff, RawFrame::kWidth, RawFrame::kHeight, 16, 1, 0);
    };
    h.importImage = [](const QString &path) { return ImportImage(path); };
    h.importDicom = [](const QString &path, const QString &name) { return ImportDicom(path, name); };
    h.importReceived = [](const QString &path, const QString &name, QString *notice) {
        return ImportReceivedDicom(path, name, notice);
    };
    h.importCanBeRetried = [] { return ImportCanBeRetried(); };
    // The check may open the clean-up window, which waits for the user: it runs once the tick has
    // ended (never inside one), so the watcher goes on taking frames meanwhile. Requests of one
    // tick make one check.
    auto queued = std::make_shared<bool>(false);
    h.checkFreeDiskSpace = [f, queued] {
        if (*queued || !Services().CheckFreeDiskSpace)
            return;
        *queued = true;
        QPointer<MainWindow> form(f);
        auto run = std::make_shared<std::function<void()>>();
        *run = [form, queued, run] {
            if (!form) {
                *queued = false;
                return;
            }
            ScanWatcher *w = form->findChild<ScanWatcher *>(QString(), Qt::FindDirectChildrenOnly);
            if (w && w->inTick()) {
                QTimer::singleShot(50, form, *run);
                return;
            }
            *queued = false;
            if (Services().CheckFreeDiskSpace)
                Services().CheckFreeDiskSpace(*form);
        };
        QTimer::singleShot(0, f, *run);
    };
    h.showFailure = [f](const QString &text) {
        auto *box = new QMessageBox(QMessageBox::Critical, AppState().AppTitle, text, QMessageBox::Ok, f);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    };
    h.mainWindowInFront = [f] { return QApplication::activeWindow() == f; };
    h.calibrate = [f] {
        if (f->mnuCalibration)
            f->mnuCalibration->trigger();
    };
    h.busy = [] { return Imports().StripOrViewerBusy && Imports().StripOrViewerBusy(); };
    // mouseButtonPressed is set by of(): it needs the watcher's own event filter.
    return h;
}

bool ScanWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton)
            m_mousePressed = true;
    }
    return QObject::eventFilter(watched, event);
}

bool ScanWatcher::look(const QString &path, Look &out)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out.size = qint64(st.st_size);
    out.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    out.inode = quint64(st.st_ino);
    return true;
}

bool ScanWatcher::ready(const QString &path, const Look &now, bool *wasEmpty)
{
    auto it = m_looks.find(path);
    const bool unchanged = it != m_looks.end() && *it == now;
    if (wasEmpty)
        *wasEmpty = it != m_looks.end() && it->size == 0;
    m_looks.insert(path, now);
    return unchanged;
}

void ScanWatcher::seen(const QString &path)
{
    Look l;
    if (look(path, l))
        m_looks.insert(path, l);
}

void ScanWatcher::FileComplete(const QString &path)
{
    const QString scans = ProgramFolder::file("scans");
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || folder != QFileInfo(scans).canonicalFilePath() || info.fileName().startsWith('.'))
        return;
    seen(scans + "/" + info.fileName());
}

void ScanWatcher::status(const QString &text)
{
    if (m_hooks.statusText)
        m_hooks.statusText(text);
}

void ScanWatcher::Timer1_Timer()
{
    if (m_inTick)
        return; // never a tick inside a tick
    if (m_hooks.busy && m_hooks.busy())
        return; // the strip or the viewer is changing: the next tick does the work
    m_inTick = true;
    struct EndOfTick
    {
        bool &flag;
        ~EndOfTick() { flag = false; }
    } endOfTick{m_inTick};
    m_databaseBusy = false;

    const QString scans = ProgramFolder::file("scans");
    step([&] {
        for (const char *folder : {"scans", "scans/failed", "scans/debug", "scans/received", "RAW", "RAW/failed"})
            QDir().mkpath(ProgramFolder::file(folder));
    });

    QStringList names;
    step([&] {
        names = QDir(scans).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
        // "*.done" marks of a pass whose delete failed.
        if (!names.isEmpty())
            for (const QString &n : QStringList(names))
                if (n.endsWith(".done", Qt::CaseInsensitive) && QFile::remove(scans + "/" + n))
                    names.removeAll(n);
    });

    step([&] { takeHandOverFile(scans); });

    // Every file directly in scans, once, in the order the folder lists them (the hand-over file
    // taken just now included).
    step([&] { names = QDir(scans).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort); });
    QSet<QString> alive;
    alive.insert(ProgramFolder::mapWindowsPath("C:\\newimage.raw"));
    for (const QString &name : names) {
        if (name.startsWith('.'))
            continue;
        const QString path = scans + "/" + name;
        alive.insert(path);
        step([&] { handleFile(scans, path, name); });
    }
    // Then what peers sent.
    const QString received = ScanFiles::receivedFolder();
    QStringList receivedNames;
    step([&] { receivedNames = QDir(received).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort); });
    for (const QString &name : receivedNames) {
        if (name.startsWith('.'))
            continue;
        const QString path = received + "/" + name;
        alive.insert(path);
        step([&] { handleFile(scans, path, name, true); });
    }
    // Forget files that have gone; files written during this tick are kept.
    for (auto it = m_looks.begin(); it != m_looks.end();) {
        if (!alive.contains(it.key()) && !QFileInfo::exists(it.key()))
            it = m_looks.erase(it);
        else
            ++it;
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (!QFileInfo::exists(*it))
            it = m_waiting.erase(it);
        else
            ++it;
    }
    for (auto it = m_givenUp.begin(); it != m_givenUp.end();) {
        if (!QFileInfo::exists(*it))
            it = m_givenUp.erase(it);
        else
            ++it;
    }

    step([&] { idleCheck(); });
    step([&] { status(m_notice); });
}

void ScanWatcher::takeHandOverFile(const QString &scans)
{
    const QString handOver = ProgramFolder::mapWindowsPath("C:\\newimage.raw");
    Look now;
    if (!look(handOver, now)) {
        m_looks.remove(handOver);
        return;
    }
    if (!ready(handOver, now)) {
        debug("newimage.raw still in writing process.");
        // The take-over syncs the frame: its data start for the disk during the wait.
        FileMove::startWriteBack(handOver);
        return;
    }
    const QString uid = GetNewUID();
    debug("newimage.raw ready (File Size: " + QString::number(double(now.size) / 1024.0) + " Kb) - move to scans directory.");
    const QString target = scans + "/" + uid + ".raw";
    // The exposure's patient and study go ahead of the frame; a frame that came without them is
    // taken for the patient on show now.
    if (!ExposureContext::carry(handOver, target)) {
        QString error;
        if (!ExposureContext::write(target, ExposureContext::current(), &error))
            LogError(-1, error, kSource);
    }
    ImportJournal::crashPoint("taken");
    QString error;
    if (!ScanFiles::move(handOver, target, &error)) {
        LogError(-1, error, kSource);
        ExposureContext::drop(target);
        return;
    }
    // The exposure cannot be taken again: its data go to the disk before anything relies on them.
    FileMove::syncFile(target);
    FileMove::syncFolder(scans);
    ExposureContext::drop(handOver);
    m_looks.remove(handOver);
    seen(target); // complete: the watcher moved it itself
}

void ScanWatcher::handleFile(const QString &scans, const QString &path, const QString &name, bool received)
{
    if (m_givenUp.contains(path))
        return;
    Look now;
    if (!look(path, now))
        return;
    if (!ready(path, now))
        return; // new or still being written: a later tick takes it
    if (now.size == 0) {
        // Empty at this look and at the previous one.
        debug("deleting image " + name + " from scan directory (filesize = 0)");
        if (!removeFile(path))
            LogError(-1, "Cannot delete " + path, kSource);
        return;
    }
    const QString ext = ScanFiles::extensionOf(name);
    const bool imports = ext == "TIFF" || ext == "TIF" || ext == "BMP" || ext == "JPG" || ext == "JPEG" || ext == "DCM";
    if (imports && m_databaseBusy)
        return; // one wait for the busy database per tick: the window is not held for every file
    if (ext == "DONE") {
        QFile::remove(path);
    } else if (ext == "RAW") {
        convertRaw(scans, path, name);
    } else if (ext == "TIFF" || ext == "TIF" || ext == "BMP" || ext == "JPG" || ext == "JPEG") {
        importPicture(scans, path, name);
    } else if (ext == "DCM") {
        importDicomFile(scans, path, name, received);
    } else {
        // A kind nothing here takes (PNG, text, ...) would lie in scans for ever: it goes aside.
        LogError(-1, "Not a kind of file the scan directory takes: " + name, kSource);
        giveUp(path, ProgramFolder::file("scans/failed"), "file");
    }
}

void ScanWatcher::convertRaw(const QString &scans, const QString &path, const QString &name)
{
    status(Messages()[10]);
    const QString uid = GetNewUID();
    debug("Converting " + name + " to TIF");
    const QString tiff = scans + "/" + uid + ".tif";
    const bool carried = ExposureContext::carry(path, tiff);
    const qint32 rc = m_hooks.raw2tiff ? m_hooks.raw2tiff(path, tiff) : 0;
    if (rc != 1) {
        if (carried)
            ExposureContext::drop(tiff);
        // Kept for a later try: the frame goes aside, the watcher goes on.
        LogError(rc, "Conversion of " + name + " to TIFF failed", kSource);
        giveUp(path, ProgramFolder::file("RAW/failed"), "raw frame");
        status(Messages()[11]);
        if (m_hooks.showFailure)
            m_hooks.showFailure("Error #" + QString::number(rc) + ": " + Messages()[11]);
        return;
    }
    seen(tiff);
    // The TIFF's name goes to the disk before the frame leaves scans.
    FileMove::syncFolder(scans);
    ImportJournal::crashPoint("converted");
    debug("TIF successfully created.");
    debug("Moving RAW file to RAW directory.");
    // The frame never stays in scans, or it would be converted again. It waits in RAW until the
    // TIFF's image is stored: the TIFF is not synced (a crash before its import makes it again
    // from the frame, which is on the disk since it was taken), and it goes then unless Debug.
    if (ExposureContext::keepFrameUntilStored(path, tiff)) {
        ImportJournal::crashPoint("kept");
        status(QString());
        return;
    }
    // A frame without its exposure: the TIFF replaces it, on the disk before the frame goes.
    FileMove::syncFile(tiff);
    FileMove::syncFolder(scans);
    const QString kept = ExposureContext::keptFrameOf(tiff);
    QString error;
    if (ScanFiles::move(path, kept, &error)) {
        if (!debugOn())
            ScanFiles::removeLater(kept);
        ExposureContext::drop(path);
    } else if (!removeFile(path)) {
        LogError(-1, "Cannot move or delete the converted frame " + path + ": " + error, kSource);
        m_givenUp.insert(path);
    } else {
        ExposureContext::drop(path);
    }
    status(QString());
}

bool ScanWatcher::waitForDatabase(const QString &path, const QString &name)
{
    if (!m_hooks.importCanBeRetried || !m_hooks.importCanBeRetried())
        return false;
    if (!m_waiting.contains(path)) {
        LogError(-1, "The database is busy: " + name + " stays in the scan directory and is imported later", kSource);
        m_waiting.insert(path);
    }
    m_databaseBusy = true;
    status(QString());
    return true;
}

void ScanWatcher::importPicture(const QString &scans, const QString &path, const QString &name)
{
    m_notice.clear();
    status(Messages()[12]);
    debug("Import/Convert " + name + " to DICOM.");
    const QString uid = m_hooks.importImage ? m_hooks.importImage(path) : QString();
    if (uid.isEmpty()) {
        if (waitForDatabase(path, name))
            return;
        LogError(-1, "Import of image failed!", QString());
        // A TIFF whose frame waits for it becomes the exposure's only copy in scans/failed.
        const bool frameWaits = ExposureContext::frameKeptFor(path);
        if (frameWaits)
            FileMove::syncFile(path);
        giveUp(path, ProgramFolder::file("scans/failed"), "picture");
        if (!QFileInfo::exists(path)) {
            ExposureContext::drop(path);
            if (frameWaits) {
                FileMove::syncFolder(ProgramFolder::file("scans/failed"));
                ExposureContext::releaseKeptFrame(path);
            }
        }
        return;
    }
    m_waiting.remove(path);
    // Marked, then deleted; a mark left behind goes on a later tick.
    const QString done = path + ".done";
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(done).constData()) == 0) {
        QFile::remove(done);
    } else if (!removeFile(path)) {
        m_givenUp.insert(path); // never imported twice (the journal finishes it at the next start)
        status(QString());
        return;
    }
    FileMove::syncFolder(scans);
    ImportJournal::crashPoint("source");
    ExposureContext::drop(path);
    ImportJournal::end(path);
    ExposureContext::releaseKeptFrame(path);
    status(QString());
}

void ScanWatcher::importDicomFile(const QString &scans, const QString &path, const QString &name, bool received)
{
    Q_UNUSED(scans);
    status(Messages()[13]);
    QString notice;
    bool ok = false;
    if (received && m_hooks.importReceived)
        ok = m_hooks.importReceived(path, name, &notice);
    else if (m_hooks.importDicom)
        ok = m_hooks.importDicom(path, name);
    if (!ok && waitForDatabase(path, name))
        return;
    m_waiting.remove(path);
    m_notice = notice;
    if (ok) {
        if (QFileInfo::exists(path)) {
            const QString done = path + ".done";
            if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(done).constData()) == 0) {
                if (!QFile::remove(done))
                    LogError(-1, "Cannot delete " + done, kSource);
            } else if (!removeFile(path)) {
                LogError(-1, "Cannot delete " + path, kSource);
                m_givenUp.insert(path); // the journal finishes it at the next start
            }
        }
        if (!QFileInfo::exists(path))
            ImportJournal::end(path);
    } else {
        LogError(-1, "Import of DICOM file " + name + " failed!", kSource);
        giveUp(path, ProgramFolder::file("scans/failed"), "DICOM file");
    }
    if (m_hooks.checkFreeDiskSpace)
        m_hooks.checkFreeDiskSpace();
    status(m_notice);
}

void ScanWatcher::giveUp(const QString &path, const QString &folder, const QString &why)
{
    QDir().mkpath(folder);
    const QString target = ScanFiles::uniqueTarget(folder, QFileInfo(path).fileName());
    QString error;
    if (!ScanFiles::move(path, target, &error)) {
        LogError(-1, "Cannot move the failed " + why + " aside: " + error, kSource);
        m_givenUp.insert(path);
    }
}

void ScanWatcher::idleCheck()
{
    const ProgramSettings &s = Settings();
    if (!s.AutoCalibrate || s.CaliTimeOutMax <= 0)
        return;
    if (!m_hooks.mainWindowInFront || !m_hooks.mainWindowInFront())
        return;
    bool pressed = m_mousePressed || (QGuiApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton));
    m_mousePressed = false;
    if (m_hooks.mouseButtonPressed)
        pressed = m_hooks.mouseButtonPressed();
    if (pressed)
        IdleCounter = 0;
    else
        ++IdleCounter;
    PanelStateData &panel = PanelState();
    if (IdleCounter > s.CaliTimeOutMax && !panel.AcquisitionDialogOpen) {
        IdleCounter = 0;
        panel.CalibrationDue = true;
        if (m_hooks.calibrate)
            m_hooks.calibrate();
    }
}
