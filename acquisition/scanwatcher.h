#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class MainWindow;

// The scan-directory watcher: on every tick of the main window's Timer1 it takes the panel's
// hand-over file "C:\newimage.raw" into "scans", converts raw frames into TIFF files, imports
// pictures (ImportImage) and DICOM files (ImportDicom), removes what it has handled, and runs the
// idle check of the automatic offset calibration.
//
// A file is handled once it is ready: its size, modification time and inode are the same as at
// the previous look (one tick before). Names beginning with "." are passed over (files being
// written). Only files directly in "scans" are visited.
//
// Where things go: a converted raw frame into "RAW" (named by the UID of its TIFF file; deleted
// there unless Debug is 1), a raw frame that cannot be converted into "RAW/failed"; an imported
// file is marked ".done" and deleted; a file whose import failed into "scans/failed" (under a
// free name). Nothing that failed is tried again on every tick, except a file whose import met a
// busy database: it stays in "scans" and is tried again on a later tick.
class ScanWatcher : public QObject
{
    Q_OBJECT
public:
    // What the watcher uses of the rest of the program.
    struct Hooks
    {
        std::function<void(const QString &text)> statusText;   // first panel of the status bar
        std::function<qint32(const QString &raw, const QString &tiff)> raw2tiff; // 1 = written
        std::function<QString(const QString &path)> importImage; // SOP Instance UID or ""
        std::function<bool(const QString &path, const QString &name)> importDicom;
        // After a failed import: true when the database was busy, so the file stays for a later
        // tick instead of going to "scans/failed".
        std::function<bool()> importCanBeRetried;
        // A file the storage server received (in ScanFiles::receivedFolder()); notice: what the
        // status bar is to say about it ("" for nothing). Unset: importDicom takes these too.
        std::function<bool(const QString &path, const QString &name, QString *notice)> importReceived;
        // The free-space check; it must not hold the tick (the program's own one runs after it).
        std::function<void()> checkFreeDiskSpace;
        std::function<void(const QString &text)> showFailure;  // the user sees it; does not block
        std::function<bool()> mainWindowInFront;
        std::function<bool()> mouseButtonPressed;  // down now or pressed since the last query
        std::function<void()> calibrate;           // the offset-calibration command
        std::function<bool()> busy;                // a change of the strip or the viewer is under way
    };

    explicit ScanWatcher(Hooks hooks, QObject *parent = nullptr);

    // The watcher the main window holds (created on first use, with the hooks of that window).
    static ScanWatcher &of(MainWindow &form);
    // The hooks that reach the main window and the program's own procedures.
    static Hooks hooksFor(MainWindow &form);

    // One tick (the caller switches Timer1 off around it).
    void Timer1_Timer();
    // A file that the program's own storage server has just put into scans complete (written under
    // a temporary name, then renamed into place): the next tick takes it without waiting for a
    // second look. Paths outside scans are ignored.
    void FileComplete(const QString &path);

    // Ticks without a mouse-button press while the main window was in front.
    qint32 IdleCounter = 0;

    Hooks &hooks() { return m_hooks; }
    // True while a tick runs.
    bool inTick() const { return m_inTick; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Look
    {
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const Look &o) const { return size == o.size && mtimeNs == o.mtimeNs && inode == o.inode; }
    };
    static bool look(const QString &path, Look &out);
    // True when the file is unchanged since the previous look; records this look.
    bool ready(const QString &path, const Look &now, bool *wasEmpty = nullptr);
    // Marks a file the watcher wrote itself as looked at, so the next visit handles it.
    void seen(const QString &path);
    void status(const QString &text);
    void takeHandOverFile(const QString &scans);
    void handleFile(const QString &scans, const QString &path, const QString &name, bool received = false);
    void convertRaw(const QString &scans, const QString &path, const QString &name);
    void importPicture(const QString &scans, const QString &path, const QString &name);
    void importDicomFile(const QString &scans, const QString &path, const QString &name, bool received);
    void giveUp(const QString &path, const QString &folder, const QString &why);
    // A failed import that met a busy database: true when the file stays for a later tick.
    bool waitForDatabase(const QString &path, const QString &name);
    void idleCheck();

    Hooks m_hooks;
    QHash<QString, Look> m_looks;
    QSet<QString> m_givenUp;      // failed files that could not be moved aside: not tried again
    QSet<QString> m_waiting;      // files whose import waits for a busy database (logged once)
    bool m_mousePressed = false;
    bool m_inTick = false;
    bool m_databaseBusy = false; // an import of this tick met a busy database: the others wait
    QString m_notice; // stays in the status bar until the next file is imported
};
