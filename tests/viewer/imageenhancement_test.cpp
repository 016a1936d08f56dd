/*
 * Tests the image filter from the click to the file that the scan directory receives.
 * cmdImgEnhancement_Click writes a working copy of the shown image into Export with the strength
 * added to its preset name, runs a library on it that writes to scans, and removes the copy; with
 * ExEdge set it writes a job file and starts an outside program instead. A fake library records
 * what it was given at the time of the call, and recording message boxes answer at once. The last
 * test drives the progress window alone, with a library that waits until it is released.
 */
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "core/language.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "tests/support/testimages.h"
#include "tests/viewer/stripload.h"
#include "viewer/imageenhancement.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QAction>
#include <QTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace {

struct RecordedBox
{
    QString text;
    MessageBoxes::Icon icon;
    QString title;
};

// Answers at once, so no modal box stops a test. setStandIn is given the address of the fixture's
// member, which is why TearDown takes it out again before the member is gone.
class RecordingBoxes : public MessageBoxes
{
public:
    QList<RecordedBox> shown;
    Answer show(QWidget *, const QString &text, Icon icon, Buttons, const QString &title) override
    {
        shown.append({text, icon, title});
        return Answer::Ok;
    }
};

// What the fake library saw of one call.
struct LibraryCall
{
    QString input, output, parameterFile;
    qint32 width = 0, height = 0;
    // Has to be noted during the call: by the time a test looks, the working input has been
    // deleted again.
    bool inputExisted = false;
    QString inputPreset;      // (0019,0019) of the working input
    bool inputHadMarker = false;
};

LibImagePtr makeImage(const QString &uid)
{
    auto img = std::make_shared<LibImage>();
    // A step between columns 19 and 20, with room below 1000 and above 3000 in 12 bits, so a
    // filter that steepens the edge can overshoot on both sides.
    img->SetPixels(GreyPixels(40, 30, 12, [](int x, int) { return x < 20 ? 1000 : 3000; }));
    img->setSopInstanceUid(uid);
    img->setStudyInstanceUid("1.2.3.4");
    img->setPatientName("DOE^JOHN");
    img->setPatientID("P1");
    return img;
}

struct ImageEnhancementTest : ::testing::Test
{
    TempProgramFolder folder{true};
    std::unique_ptr<MainForm> form;
    RecordingBoxes boxes;
    QString storage;
    // The library runs beside the event loop on another thread, so appending is guarded. The tests
    // read calls after the click has returned, when no run is left.
    std::mutex callsMutex;
    QList<LibraryCall> calls;
    qint32 libraryResult = 0;

    void SetUp() override
    {
        Settings() = ProgramSettings();
        AppState() = ApplicationState();
        AppState().AppTitle = "PaxScan";
        Services() = SubsystemServices();
        Viewer().reset();
        Messages().clear();
        for (int i = 0; i < MessageTable::kCount; ++i)
            Messages().set(i, QStringLiteral("message %1").arg(i));
        MessageBoxes::setStandIn(&boxes);
        storage = folder.file("dcmimg/");
        QDir().mkpath(storage);
        QDir().mkpath(folder.file("Export"));
        QDir().mkpath(folder.file("scans"));
        Settings().ImageStorageDir = storage;
        form = std::make_unique<MainForm>();
        form->DV[0]->resize(400, 300);
        form->cmbBodypart->addItems({"Default", "Dog Thorax"});
        // The combo stands on Default and the touch list on Dog Thorax, so the folder in the
        // parameter path tells which of the two was asked.
        form->cmbBodypart->setCurrentIndex(0);
        form->lstBodypart->addItems({"Default", "Dog Thorax"});
        form->lstBodypart->setCurrentRow(1);
        // Takes the library's place without writing an output file. It reads the input inside the
        // call and holds the lock just for the append; libraryResult decides what the caller is
        // told.
        form->Enhancement->Library = [this](const QString &input, const QString &output, qint32 w, qint32 h,
                                            const QString &par, CV_ProgressCallback progress) {
            LibraryCall c{input, output, par, w, h, QFileInfo::exists(input), {}, false};
            if (c.inputExisted) {
                LibImage in;
                in.ReadFile(input);
                c.inputPreset = in.AttributeText(0x0019, 0x0019);
                c.inputHadMarker = in.FindAttribute(0x0019, 0x0024).IsPresent();
            }
            if (progress)
                progress(1, 1);
            std::lock_guard<std::mutex> lock(callsMutex);
            calls.append(c);
            return libraryResult;
        };
    }
    void TearDown() override
    {
        form.reset();
        MessageBoxes::setStandIn(nullptr);
        Viewer().reset();
        Services() = SubsystemServices();
        Imports() = ImportServices();
    }

    // Stores the image and shows it in the main viewer as the strip does.
    LibImagePtr show(const LibImagePtr &img)
    {
        const QString path = storage + img->SopInstanceUid() + ".dcm";
        img->WriteFile(path);
        return LoadAsTheStripDoes(path);
    }
    LibImagePtr showOriginal(const QString &uid, const QString &preset = "Dog Thorax")
    {
        LibImagePtr img = makeImage(uid);
        img->AddAttribute(0x0019, 0x0019, preset);
        // The marker is what makes the image an original here; the enhancement has to drop it from
        // the copy and leave it on the image on show.
        img->AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
        return show(img);
    }
    QString workingInput(const QString &uid) const { return folder.file("Export/" + uid + ".dcm"); }
    // The outside program's input: a file of its own beside the working copies.
    QString jobInput(const QString &uid) const { return folder.file("Export/edge-" + uid + ".dcm"); }
};

} // namespace

TEST_F(ImageEnhancementTest, AnOriginalIsEnhancedThroughTheLibraryAsOftenAsAskedAndKeepsItsAttributes)
{
    const LibImagePtr shown = showOriginal("1.2.3.4.10");
    // Set on the display alone; the checks at the end find 1800 and 900 in the attributes, so the
    // click also stores the display state in the image.
    shown->setWindowCenter(1800);
    shown->setWindowWidth(900);
    struct Case
    {
        qint16 index;
        const char *preset;
        const char *parameterFile;
    } cases[] = {
        {0, "Dog Thorax Enhancement weak", "enhancement_weak.par"},
        {1, "Dog Thorax Enhancement medium", "enhancement_medium.par"},
        {2, "Dog Thorax Enhancement strong", "enhancement_strong.par"},
        {2, "Dog Thorax Enhancement strong", "enhancement_strong.par"},
    };
    // The repeated strong entry shows that a run leaves no label behind: otherwise the second
    // would be refused as an enhanced copy.
    for (const Case &c : cases) {
        calls.clear();
        form->Enhancement->cmdImgEnhancement_Click(c.index);
        ASSERT_EQ(calls.size(), 1) << c.preset;
        const LibraryCall &call = calls.front();
        EXPECT_TRUE(call.inputExisted);
        EXPECT_EQ(QFileInfo(call.input).absoluteFilePath(), QFileInfo(workingInput("1.2.3.4.10")).absoluteFilePath());
        EXPECT_EQ(call.output, folder.file("scans/1.2.3.4.10.dcm"));
        EXPECT_EQ(call.inputPreset, c.preset);
        EXPECT_FALSE(call.inputHadMarker) << "a derived image never carries the marker";
        EXPECT_EQ(call.width, 40);
        EXPECT_EQ(call.height, 30);
        EXPECT_EQ(QDir::cleanPath(call.parameterFile), folder.file(QString("LUT/Default/") + c.parameterFile));
        EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.10"))) << "the working input is disposed of";
        EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.10") + ".done"));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
    // The displayed image keeps its marker and preset; the display state reached its attributes.
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0019), "Dog Thorax");
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0024), "Original");
    EXPECT_EQ(shown->FindAttribute(0x0028, 0x1050).toInt(), 1800);
    EXPECT_EQ(shown->FindAttribute(0x0028, 0x1051).toInt(), 900);
}

TEST_F(ImageEnhancementTest, AnEnhancedCopyIsRefusedAtEveryStrengthAndNothingIsWritten)
{
    LibImagePtr img = makeImage("1.2.3.4.11");
    // The word Enhancement in the preset name is what marks an enhanced copy; this image carries
    // no other sign of it.
    img->AddAttribute(0x0019, 0x0019, QStringLiteral("Dog Thorax Enhancement weak"));
    show(img);
    for (qint16 index : {0, 1, 2}) {
        boxes.shown.clear();
        form->Enhancement->cmdImgEnhancement_Click(index);
        ASSERT_EQ(boxes.shown.size(), 1) << index;
        EXPECT_EQ(boxes.shown[0].text, "message 54");
        EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Exclamation);
        EXPECT_EQ(boxes.shown[0].title, "PaxScan");
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.11")));

    // The comparison is case-sensitive: "enhancement" in lower case is no enhanced copy.
    LibImagePtr other = makeImage("1.2.3.4.12");
    other->AddAttribute(0x0019, 0x0019, QStringLiteral("enhancement study"));
    show(other);
    boxes.shown.clear();
    form->Enhancement->cmdImgEnhancement_Click(0);
    EXPECT_TRUE(boxes.shown.isEmpty());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].inputPreset, "enhancement study Enhancement weak");
}

TEST_F(ImageEnhancementTest, AnImageWithoutMarkerAndPresetIsEnhancedAndKeepsAnEmptyPresetName)
{
    const LibImagePtr shown = show(makeImage("1.2.3.4.13")); // as received from a peer
    form->Enhancement->cmdImgEnhancement_Click(0);
    ASSERT_EQ(calls.size(), 1);
    // The old preset name is empty: a blank and the label (a leading blank is no significant
    // character of the value, so it reads back without it).
    EXPECT_EQ(calls[0].inputPreset.trimmed(), "Enhancement weak");
    // The image came without the attribute and now has it empty: the old preset is written back as
    // a value, not removed. The marker was missing and is not invented.
    EXPECT_TRUE(shown->FindAttribute(0x0019, 0x0019).IsPresent());
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0019), "");
    EXPECT_FALSE(shown->FindAttribute(0x0019, 0x0024).IsPresent());
}

TEST_F(ImageEnhancementTest, TheLibrarysResultIsReportedAndTheWorkingInputGoesEveryTime)
{
    showOriginal("1.2.3.4.14");
    const QString par = folder.file("LUT/Default/enhancement_medium.par");
    // Code 4 adds the path of the parameter file after the text, 261 has a message of its own, and
    // the two other non-zero codes share message 27 with the number in front.
    struct Case
    {
        qint32 result;
        QString text; // "" = no box
    } cases[] = {
        {0, ""},
        {4, "message 26\r\n\r\n"},
        {261, "message 25"},
        {99, "Error #99: message 27"},
        {2, "Error #2: message 27"},
    };
    for (const Case &c : cases) {
        boxes.shown.clear();
        libraryResult = c.result;
        form->Enhancement->cmdImgEnhancement_Click(1);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(boxes.shown.isEmpty()) << c.result;
        } else {
            ASSERT_EQ(boxes.shown.size(), 1) << c.result;
            if (c.result == 4) {
                EXPECT_EQ(QDir::cleanPath(boxes.shown[0].text.mid(c.text.size())), par);
            }
            EXPECT_TRUE(boxes.shown[0].text.startsWith(c.text)) << boxes.shown[0].text.toStdString();
            EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
            EXPECT_EQ(boxes.shown[0].title, "PaxScan");
        }
        EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.14"))) << c.result;
    }
}

TEST_F(ImageEnhancementTest, TheRealLibraryWritesTheCopyThatTheWatcherTakesIn)
{
    form->Enhancement->Library = CV_ImageEnhancement;
    showOriginal("1.2.3.4.15");
    form->Enhancement->cmdImgEnhancement_Click(2);
    EXPECT_TRUE(boxes.shown.isEmpty());
    LibImage out;
    out.ReadFile(folder.file("scans/1.2.3.4.15.dcm"));
    EXPECT_EQ(out.AttributeText(0x0019, 0x0019), "Dog Thorax Enhancement strong");
    EXPECT_FALSE(out.FindAttribute(0x0019, 0x0024).IsPresent());
    const auto px = out.Pixels();
    // The edge between the halves got steeper.
    EXPECT_LT(px->value(19, 15), 1000);
    EXPECT_GT(px->value(20, 15), 3000);
    EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.15")));
}

TEST_F(ImageEnhancementTest, TheParameterFileFollowsTheTouchListOrTheCombo)
{
    showOriginal("1.2.3.4.16");
    Settings().TouchScreen = 0;
    form->Enhancement->cmdImgEnhancement_Click(0);
    Settings().TouchScreen = 1;
    form->Enhancement->cmdImgEnhancement_Click(0);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(QDir::cleanPath(calls[0].parameterFile), folder.file("LUT/Default/enhancement_weak.par"));
    EXPECT_EQ(QDir::cleanPath(calls[1].parameterFile), folder.file("LUT/Dog Thorax/enhancement_weak.par"));
}

TEST_F(ImageEnhancementTest, AStaleWorkingInputIsReplacedAndAFailedWriteLeavesTheImageAsItWas)
{
    const LibImagePtr shown = showOriginal("1.2.3.4.17");
    {
        // The block closes the file, and so flushes it, before the click. The text is no image, so
        // a library handed this leftover could not report the new preset.
        QFile stale(workingInput("1.2.3.4.17"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("left from an earlier run");
    }
    form->Enhancement->cmdImgEnhancement_Click(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].inputPreset, "Dog Thorax Enhancement medium") << "the library read the new working input";

    // Export cannot take the working input: message 9, no enhancement step, the image unchanged.
    calls.clear();
    ASSERT_TRUE(QDir(folder.file("Export")).removeRecursively());
    {
        QFile blocker(folder.file("Export"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    form->Enhancement->cmdImgEnhancement_Click(1);
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "message 9");
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Information);
    // By the time the write fails the label may already be on the image and the marker off it;
    // both have to be back, or the original would count as a derived copy from then on.
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0019), "Dog Thorax");
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0024), "Original");
}

TEST_F(ImageEnhancementTest, AnEmptyViewerOrAnImageWithoutAValidUidStartsNothing)
{
    form->Enhancement->cmdImgEnhancement_Click(0);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(QDir(folder.file("Export")).entryList(QDir::Files).isEmpty());

    LibImagePtr img = makeImage("1.2.3.4.18");
    img->AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
    const LibImagePtr shown = show(img);
    // The empty component between the two dots makes the UID invalid. It is set after loading, as
    // show() names the stored file after the UID.
    shown->setSopInstanceUid("1.2.3..18");
    form->Enhancement->cmdImgEnhancement_Click(0);
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "message 9");
    EXPECT_TRUE(QDir(folder.file("Export")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0024), "Original");
}

TEST_F(ImageEnhancementTest, TheOutsideProgramGetsItsJobFileAndTheWorkingInputStays)
{
    Settings().ExEdge = 1;
    showOriginal("1.2.3.4.19");
    QStringList started;
    // Each start appends two strings, so a size of 2 means one start. A non-zero return stands for
    // a started process, 0 for a failure.
    form->Enhancement->StartProgram = [&](const QString &program, const QString &folderPath) {
        started << program << folderPath;
        return 4711;
    };
    form->Enhancement->cmdImgEnhancement_Click(1);
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(started.size(), 2);
    EXPECT_EQ(started[0], folder.file("edge.exe"));
    EXPECT_EQ(started[1], folder.path());
    // The other process reads its input after the click has returned, so the file must not be
    // deleted here as in the library's case.
    EXPECT_TRUE(QFile::exists(jobInput("1.2.3.4.19")));

    QFile job(folder.file("edge.def"));
    ASSERT_TRUE(job.open(QIODevice::ReadOnly));
    // The job is laid out by line: input, output, width, height, parameter file. The numbers carry
    // a leading blank, lines end in CR LF, and the text is in the local encoding, so the
    // comparison is made on bytes.
    const QByteArray expected = (jobInput("1.2.3.4.19") + "\r\n" + folder.file("scans/1.2.3.4.19.dcm") + "\r\n 40\r\n 30\r\n"
                                 + folder.file("LUT/Default/enhancement_medium.par") + "\r\n").toLocal8Bit();
    EXPECT_EQ(job.readAll(), expected);

    // A program that cannot be started leaves the job and the working input for a later try.
    form->Enhancement->StartProgram = [](const QString &, const QString &) { return 0; };
    // Index 0 writes the job anew, which is why the input checked further down says weak and no
    // longer medium.
    form->Enhancement->cmdImgEnhancement_Click(0);
    EXPECT_TRUE(QFile::exists(jobInput("1.2.3.4.19")));
    EXPECT_TRUE(QFileInfo(folder.file("Logs/Error.log")).size() > 0);

    // Saving the image on show before the program reads its job (a thumbnail click) writes and
    // moves the working copy; the job's input stays as the job wrote it.
    form->txtImageComment->setText("seen");
    ASSERT_FALSE(form->ImageInfo->SaveCurrentImage(folder.file("Export")).isEmpty());
    EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.19")));
    ASSERT_TRUE(QFile::exists(jobInput("1.2.3.4.19")));
    LibImage input;
    input.ReadFile(jobInput("1.2.3.4.19"));
    EXPECT_TRUE(input.AttributeText(0x0019, 0x0019).endsWith("Enhancement weak")) << input.AttributeText(0x0019, 0x0019).toStdString();
    // The comment "seen" belongs to the copy that was saved; finding this attribute empty in the
    // job's input shows that the two files are separate.
    EXPECT_EQ(input.AttributeText(0x0020, 0x4000), "");
}

TEST_F(ImageEnhancementTest, TheOutsideProgramRunsAsAProcessAtItsPlace)
{
    Settings().ExEdge = 1;
    showOriginal("1.2.3.4.20");
    // A stand-in of the outside program: it copies the working input named in edge.def to the output.
    {
        QFile script(folder.file("edge.exe"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Run by the shell named in its first line despite the .exe name. tr removes the CR of the
        // job's line ends, which would otherwise become part of the file names. Copying to a .tmp
        // name and renaming makes the output appear complete, as the loop below waits just for its
        // existence.
        script.write("#!/bin/sh\n"
                     "in=$(sed -n 1p edge.def | tr -d '\\r')\n"
                     "out=$(sed -n 2p edge.def | tr -d '\\r')\n"
                     "cp \"$in\" \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
        // Closed before it is started: the text has to be on disk, and a system may refuse to run
        // a file still open for writing.
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    form->Enhancement->cmdImgEnhancement_Click(0);
    const QString output = folder.file("scans/1.2.3.4.20.dcm");
    QElapsedTimer clock;
    clock.start();
    // The program runs on its own and reports nothing back, so the folder is polled, for ten
    // seconds at most; a timeout then shows as the failed assertion.
    while (!QFile::exists(output) && clock.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(output));
    LibImage out;
    out.ReadFile(output);
    EXPECT_EQ(out.AttributeText(0x0019, 0x0019), "Dog Thorax Enhancement weak");
}

TEST_F(ImageEnhancementTest, EveryTriggerPassesItsStrengthAndTheImportReachesTheMainWindow)
{
    showOriginal("1.2.3.4.21");
    // The index a control passes is not visible from outside, so the preset name seen by the
    // library has to tell it. Expecting one call per trigger also rules out a control that is
    // connected twice.
    struct Trigger
    {
        std::function<void()> fire;
        const char *expected;
    } triggers[] = {
        {[&] { form->mnuImageFilterWeak->trigger(); }, "Dog Thorax Enhancement weak"},
        {[&] { form->mnuImageFilterMedium->trigger(); }, "Dog Thorax Enhancement medium"},
        {[&] { form->mnuImageFilterStrong->trigger(); }, "Dog Thorax Enhancement strong"},
        {[&] { form->cmdImgEnhancement[0]->click(); }, "Dog Thorax Enhancement weak"},
        {[&] { form->cmdImgEnhancement[1]->click(); }, "Dog Thorax Enhancement medium"},
        {[&] { form->cmdImgEnhancement[2]->click(); }, "Dog Thorax Enhancement strong"},
        {[&] { form->cmdTouchFilterSoft->click(); }, "Dog Thorax Enhancement weak"},
        {[&] { form->cmdTouchFilterMedium->click(); }, "Dog Thorax Enhancement medium"},
        {[&] { form->cmdTouchFilterStrong->click(); }, "Dog Thorax Enhancement strong"},
    };
    for (const Trigger &t : triggers) {
        calls.clear();
        t.fire();
        ASSERT_EQ(calls.size(), 1) << t.expected;
        EXPECT_EQ(calls[0].inputPreset, t.expected);
    }

    // Fills the hook that the import uses. The assertion comes first because calling an empty
    // std::function throws.
    RegisterImageEnhancementServices(Services());
    ASSERT_TRUE(Imports().cmdImgEnhancement_Click);
    calls.clear();
    Imports().cmdImgEnhancement_Click(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].inputPreset, "Dog Thorax Enhancement medium");
}

TEST_F(ImageEnhancementTest, ARequestDuringARunFollowsAfterIt)
{
    showOriginal("1.2.3.4.22");
    auto library = form->Enhancement->Library;
    form->Enhancement->Library = [library](const QString &i, const QString &o, qint32 w, qint32 h, const QString &p,
                                           CV_ProgressCallback cb) {
        QThread::msleep(300);
        return library(i, o, w, h, p, cb);
    };
    // The import's automatic filter arrives while the library works.
    QTimer::singleShot(150, form.get(), [this] { form->Enhancement->cmdImgEnhancement_Click(2); });
    // At 150 ms this run is inside its 300 ms sleep, and the progress window's event loop delivers
    // the second click. That one must wait, not start a second library; both runs are over when
    // this call returns, weak first.
    form->Enhancement->cmdImgEnhancement_Click(0);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].inputPreset, "Dog Thorax Enhancement weak");
    EXPECT_EQ(calls[1].inputPreset, "Dog Thorax Enhancement strong");
    EXPECT_FALSE(form->Enhancement->Running());
}

TEST_F(ImageEnhancementTest, TheShippedOutsideProgramReadsTheJobFileAndWritesTheCopy)
{
    const QString program = buildProgramDir() + "/edge.exe";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    Settings().ExEdge = 1;
    showOriginal("1.2.3.4.23");
    qint32 pid = 0;
    // Only the program's path is swapped for the built one; the working folder is passed on, as
    // that is where edge.def lies.
    form->Enhancement->StartProgram = [&](const QString &, const QString &workingFolder) {
        pid = ::StartProgram(program, {}, workingFolder);
        return pid;
    };
    form->Enhancement->cmdImgEnhancement_Click(1);
    ASSERT_NE(pid, 0);
    QElapsedTimer clock;
    clock.start();
    // Waits for the end of the process rather than for the file, so the output is complete when it
    // is read.
    while (IsProcessAlive(pid) && clock.elapsed() < 20000)
        QThread::msleep(20);
    LibImage out;
    out.ReadFile(folder.file("scans/1.2.3.4.23.dcm"));
    EXPECT_EQ(out.AttributeText(0x0019, 0x0019), "Dog Thorax Enhancement medium");
    EXPECT_LT(out.Pixels()->value(19, 15), 1000) << "enhanced";
}

TEST_F(ImageEnhancementTest, TheProgressWindowWritesTheDebugLinesAndClosesAfterAFailingLibrary)
{
    Settings().Debug = 1;
    showOriginal("1.2.3.4.24");
    form->Enhancement->cmdImgEnhancement_Click(0);
    QFile debug(folder.file("Logs/Debug.log"));
    ASSERT_TRUE(debug.open(QIODevice::ReadOnly));
    const QString lines = QString::fromLocal8Bit(debug.readAll());
    for (const QString &expected : {QString("Contextvision filter parameters"), "Input: " + workingInput("1.2.3.4.24"),
                                    "Output: " + folder.file("scans/1.2.3.4.24.dcm"), QString("W: 40"), QString("H: 30"),
                                    "Parameter: " + folder.file("LUT/Default/enhancement_weak.par"),
                                    QString("Image filter successfully done.")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();

    // A library that fails with an exception: logged, the window closes, the working input goes.
    form->Enhancement->Library = [](const QString &, const QString &, qint32, qint32, const QString &,
                                    CV_ProgressCallback) -> qint32 { throw std::runtime_error("library crashed"); };
    // The exception is thrown on the library's thread and must not leave it uncaught, which would
    // end the program. It is told in the log alone, with no box.
    form->Enhancement->cmdImgEnhancement_Click(0);
    EXPECT_TRUE(boxes.shown.isEmpty());
    QFile errors(folder.file("Logs/Error.log"));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    const QByteArray log = errors.readAll();
    EXPECT_TRUE(log.contains("library crashed"));
    EXPECT_TRUE(log.contains("Image Enhancement Processing"));
    EXPECT_FALSE(QFile::exists(workingInput("1.2.3.4.24")));
    EXPECT_TRUE(EnhancementProgressBar.isNull());
}

TEST(ProgressFormTest, ItsCaptionsComeFromTheLanguageTextsAndItCannotBeClosedWhileTheLibraryRuns)
{
    TempProgramFolder folder{true};
    Settings() = ProgramSettings();
    Settings().Language = 1;
    // Built after the language is set, as the captions are read when the window is made.
    ProgressForm form;
    EXPECT_EQ(form.windowTitle(), "Image Enhancement");
    EXPECT_EQ(form.lblImageEnhancement->text(), "Image Enhancement:");

    // Written by the event loop's thread and read by the library's, hence atomic.
    std::atomic<bool> release{false};
    form.Library = [&](const QString &, const QString &, qint32, qint32, const QString &, CV_ProgressCallback cb) -> qint32 {
        cb(3, 7);
        while (!release)
            QThread::msleep(5);
        return 0;
    };
    // Has to come before exec(): it hands over the call's arguments and makes the bar reachable
    // through the global pointer.
    form.InitalizeSettings("in", "out", 10, 20, "par");
    EXPECT_TRUE(EnhancementProgressBar == form.ProgressBar1);
    // Runs inside exec(), once the library has had 300 ms to report 3 of 7. Both ways to close are
    // tried, reject() as for Esc and close() as for the title bar. Releasing comes last, because
    // exec() does not return while the library waits.
    QTimer::singleShot(300, &form, [&] {
        EXPECT_TRUE(form.Running());
        form.reject();
        form.close();
        EXPECT_TRUE(form.isVisible()) << "still open while the library runs";
        EXPECT_EQ(form.ProgressBar1->maximum(), 7);
        EXPECT_EQ(form.ProgressBar1->value(), 3);
        release = true;
    });
    form.exec();
    EXPECT_EQ(form.Result(), 0);
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(EnhancementProgressBar.isNull());
}
