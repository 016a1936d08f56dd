// Import speed: from a panel frame at the hand-over path to the stored DICOM image, its preview and
// its database row, the work of the watcher's ticks without the waits between them (the ticks
// come as the program's timer brings them: its period lies between the first look at the frame
// and its take-over). Beside it, the
// time to copy the same 14.7 MB three times on the same disk. Then end to end in the main window
// with its watcher timer running: from the moment the frame lies at the hand-over path until the
// viewer shows the image. Prints its figures.
#include "benchprogramfolder.h"
#include "acquisition/acquisitionservices.h"
#include "acquisition/currentstudy.h"
#include "acquisition/dicomimagecreator.h"
#include "acquisition/imageimport.h"
#include "acquisition/importservices.h"
#include "acquisition/scanfiles.h"
#include "acquisition/scanwatcher.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/previewfile.h"
#include "database/studystrip.h"
#include "platform/dicomviewer.h"
#include "platform/libimagelist.h"
#include "platform/programfolder.h"
#include "platform/rawframe.h"
#include "platform/raw2tiff.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double minimum(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// A plain file copy: read in blocks of 1 MiB and written to a new file (no cloning, no in-kernel
// copy, no flush to the disk), as a program copying the frame itself would do.
bool plainCopy(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> block(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block.data() + done, size_t(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const BenchProgramFolder folder;
    const QString program = folder.path();
    if (program.isEmpty())
        return 1;
    Settings().ImageStorageDir = program + "/dcmimg/";
    Settings().PaxScanIndex = 0;
    Settings().SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
    Settings().Modality_Handle = "DX";
    PatientRows &rows = PatientFields();
    rows.setText(PatientRows::LastName, "Bench");
    rows.setText(PatientRows::PatientID, "B1");
    rows.setText(PatientRows::FirstName, "Rex");
    rows.setText(PatientRows::Birthdate, "01.02.2015");
    rows.setText(PatientRows::Sex, "M");

    RegisterAcquisitionServices(Services());
    DicomImageCreator creator;
    creator.CurrentStudyValues = [] { return DicomImageCreator::StudyValues{CurrentStudy().StudyDate, CurrentStudy().StudyTime}; };
    ImportServices &imports = Imports();
    std::vector<double> creation, preview;
    imports.CreateDicomImage = [&](const QString &path, qint16 n, qint16 series, const QString &study, const QString &seriesUid,
                                   const QString &date, const QString &time) {
        QElapsedTimer t;
        t.start();
        auto image = creator.CreateDicomImage(path, n, series, study, seriesUid, date, time);
        creation.push_back(ms(t));
        return image;
    };
    // The preview as the program writes it for an image just stored: from the image as written,
    // while the disk takes the stored file; the strip writes it when it is still missing.
    imports.WritePreview = [&](const QString &stored, const LibImagePtr &image) {
        QElapsedTimer t;
        t.start();
        ExportFile(*image, PreviewPathFor(stored));
        preview.push_back(ms(t));
    };
    imports.CreateThumbnailImage = [&](const QString &stored, const LibImagePtr &image) {
        if (QFileInfo::exists(PreviewPathFor(stored)))
            return;
        QElapsedTimer t;
        t.start();
        LibImagePtr held = image;
        if (!held) {
            held = std::make_shared<LibImage>();
            held->ReadFile(stored);
        }
        ExportFile(*held, PreviewPathFor(stored));
        preview.push_back(ms(t));
    };

    ScanWatcher::Hooks hooks;
    hooks.raw2tiff = [](const QString &raw, const QString &tiff) { return RAW2TIFF(raw, tiff, 2304, 3200, 16, 1, 0); };
    QString lastUid;
    hooks.importImage = [&](const QString &path) { return lastUid = ImportImage(path); };
    ScanWatcher watcher(hooks);

    const QString handOver = ProgramFolder::mapWindowsPath("C:\\newimage.raw");
    const auto frame = RawFrame::makeRadiograph(RawFrame::kWidth, RawFrame::kHeight, 4095, 1);
    std::vector<double> work, convert, copies;
    int complete = 0;
    // The import and the copy anchor take turns within each round.
    const int rounds = 9;
    for (int round = 0; round < rounds; ++round) {
        RawFrame::writeRawFile(handOver, frame);
        watcher.Timer1_Timer(); // first look at the hand-over file: the ready rule's wait
        // The program's timer comes back a period later (250 ms); the wait is not timed.
        QThread::msleep(250);
        lastUid.clear();
        QElapsedTimer t;
        t.start();
        watcher.Timer1_Timer(); // taken over and converted
        convert.push_back(ms(t));
        watcher.Timer1_Timer(); // imported: stored, preview, row
        work.push_back(ms(t));
        const QString stored = Settings().ImageStorageDir + lastUid + ".dcm";
        if (!lastUid.isEmpty() && QFileInfo::exists(stored) && QFileInfo::exists(QString(stored).replace(".dcm", ".jpg")))
            ++complete;

        // The same amount of data copied three times on the same disk, once the frame's removal
        // (handed to a worker thread) has ended.
        ScanFiles::waitForRemovals();
        RawFrame::writeRawFile(program + "/copy0.raw", frame);
        QElapsedTimer c;
        c.start();
        for (int i = 1; i <= 3; ++i)
            plainCopy(program + QString("/copy%1.raw").arg(i - 1), program + QString("/copy%1.raw").arg(i));
        copies.push_back(ms(c));
        for (int i = 0; i <= 3; ++i)
            QFile::remove(program + QString("/copy%1.raw").arg(i));
    }
    std::printf("%d rounds, the import and the copies in turn; ms: min, median\n", rounds);
    std::printf("frame at the hand-over path to stored image, preview and row (work of the ticks): %.1f, %.1f (target < 150 ms)\n",
                minimum(work), median(work));
    std::printf("  of which take-over and raw-to-TIFF conversion: %.1f ms, image creation, store, preview and row: %.1f ms (medians)\n",
                median(convert), median(work) - median(convert));
    std::printf("  image creation %.1f, %.1f; preview %.1f, %.1f\n", minimum(creation), median(creation), minimum(preview),
                median(preview));
    std::printf("plain copy of the same %.1f MB three times on the same disk: %.1f, %.1f\n", double(RawFrame::kBytes) / 1e6,
                minimum(copies), median(copies));
    std::printf("frame to stored image / three copies (medians): %.2f (target at most 3)\n",
                median(copies) > 0 ? median(work) / median(copies) : 0.0);
    std::printf("rounds that ended with the .dcm, its .jpg and its row: %d of %d%s\n", complete, rounds,
                complete < rounds ? " (image creation or preview not available yet: see the error log)" : "");
    if (complete < rounds) {
        QFile log(program + "/Logs/Error.log");
        if (log.open(QIODevice::ReadOnly))
            std::printf("%s\n", log.readAll().right(600).constData());
    }

    // End to end in the main window: its watcher timer ticks every 250 ms, the strip adds the
    // image and the viewer shows it.
    imports = ImportServices();
    Services() = SubsystemServices();
    RegisterServices();
    std::vector<double> shown;
    int shownCount = 0;
    {
        MainForm form;
        form.show();
        ImageDatabase::instance().open();
        DicomViewer *viewer = form.DV[0];
        auto shownUid = [&] {
            const LibImagePtr first = viewer->ViewerImages().ItemCount() > 0 ? viewer->ViewerImages().ItemAt(1) : nullptr;
            return first ? first->SopInstanceUid() : QString();
        };
        for (int round = 0; round < rounds; ++round) {
            // Land the frame at another moment of the timer's period each round.
            QEventLoop settle;
            QTimer::singleShot(300 + 47 * round, &settle, &QEventLoop::quit);
            settle.exec();
            const QString before = shownUid();
            RawFrame::writeRawFile(handOver, frame);
            QElapsedTimer t;
            t.start();
            QEventLoop wait;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (shownUid() != before || t.elapsed() > 5000)
                    wait.quit();
            });
            poll.start(2);
            wait.exec();
            poll.stop();
            if (shownUid() == before)
                continue;
            viewer->grab(); // the picture drawn as it reaches the screen
            shown.push_back(ms(t));
            ++shownCount;
        }
        form.Timer1->stop();
    }
    std::printf("end to end in the main window, frame at the hand-over path to the image shown (median of %d): %.0f ms (target < 1500 ms)\n",
                shownCount, median(shown));
    if (shownCount < rounds)
        std::printf("  %d of %d frames did not reach the viewer within 5 s\n", rounds - shownCount, rounds);
    ImageDatabase::instance().shutdown();
    return 0;
}
