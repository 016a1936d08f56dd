// The start-up recovery: a damaged database is kept aside and rebuilt from the stored files; the
// files of the store and the rows of Images are matched; working copies and temporary files left
// by a crash are dealt with.
#include "dbtestsupport.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/subsystemservices.h"
#include "database/storedimages.h"
#include "database/storerecovery.h"
#include "platform/libimage.h"
#include "platform/pixelbuffer.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>

namespace {

// Truncates, so an empty array leaves a file of zero bytes, which is one of the damage cases. A
// failed ASSERT leaves this helper, not the calling test.
void writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// Lets a test decide whether a stored file or its working copy is the newer one, without waiting.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Builds an image whose attributes are the source for rebuilt rows: the accession number takes the
// last part of the uid, so 1.9.3 gives ACC-3, and the birth date 19700102 is expected as
// 1970-01-02 in Patient.
LibImagePtr smallImage(const QString &uid, const QString &patientId, const QString &name)
{
    auto img = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = 8;
    pb.height = 6;
    pb.bitsStored = 12;
    // One value for each of the 8 x 6 = 48 pixels; 1000 fits into 12 bits, which end at 4095.
    pb.grey.assign(size_t(pb.width) * size_t(pb.height), 1000);
    img->SetPixels(pb);
    img->AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img->setSopInstanceUid(uid);
    img->setStudyInstanceUid(QStringLiteral("1.2.3"));
    img->setPatientName(name);
    img->setPatientID(patientId);
    img->setPatientBirthDate(QStringLiteral("19700102"));
    img->setPatientSex(QStringLiteral("F"));
    img->AddAttribute(0x0008, 0x0050, QStringLiteral("ACC-") + uid.section('.', -1));
    img->AddAttribute(0x0018, 0x0015, QStringLiteral("CHEST"));
    return img;
}

class StoreRecoveryTest : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        store = folder->file("dcmimg/");
        QDir().mkpath(store);
        QDir().mkpath(folder->file("Export"));
        QDir().mkpath(folder->file("scans"));
        // Points the program at the folder the tests write to. The trailing slash matters, since
        // file names are appended as they are.
        Settings().ImageStorageDir = store;
    }

    void storeImage(const QString &uid, const QString &patientId = "P1", const QString &name = "Doe^Jane")
    {
        smallImage(uid, patientId, name)->WriteFile(store + uid + ".dcm");
    }
    // A row as the import makes it (through a connection of its own).
    void addRow(const QString &uid, const QString &patientId = "P1", int archived = 0)
    {
        // The row says Doe, Jane whatever the patient, and has neither body part nor accession
        // number. A Roe or an ACC-3 found after a rebuild must therefore come from the stored
        // file.
        exec("INSERT INTO Images (FKeyPatID1, InstanceUID, StudyDate, ImageTime, Archived, PatientLastName, "
             "PatientFirstName) VALUES (?, ?, '2020-05-06', '07:08:09', ?, 'Doe', 'Jane')",
             {patientId, uid, archived});
    }
    QStringList rows() { return column("SELECT InstanceUID FROM Images ORDER BY InstanceUID"); }
    // entryList sorts by name, so a journal kept beside the copy comes second: its name is the
    // copy's name with -journal added.
    QStringList damagedCopies() const
    {
        return QDir(folder->path()).entryList({"local.mdb.damaged-*"}, QDir::Files);
    }
    QStringList hidden(const QString &dir) const
    {
        return QDir(dir).entryList({".*"}, QDir::Files | QDir::Hidden);
    }

    QString store;
};

} // namespace

TEST_F(StoreRecoveryTest, DamagedDatabaseIsKeptAsideReplacedAndRebuiltFromTheStoredFiles)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &path)> damage;
        int archivedKnown; // 1: the old rows can still be read, 0: they cannot, -1: either
    };
    const Case cases[] = {
        {"empty file", [](const QString &path) { writeBytes(path, QByteArray()); }, 0},
        {"garbage", [](const QString &path) { writeBytes(path, QByteArray(20000, 'x')); }, 0},
        {"cut short",
         [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // The file must be larger than three pages of 4096 bytes, so that the cut to two
             // takes data away.
             ASSERT_GT(f.size(), 4096 * 3);
             ASSERT_TRUE(f.resize(4096 * 2)); // the first pages only
         },
         -1},
        {"table missing",
         [this](const QString &) { exec("DROP VIEW view_images"), exec("DROP TABLE Patient"); },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the database, the kept copies and the stored images of
        // the case before are cleared. The connection is shut down first, as it may hold the file
        // open.
        ImageDatabase::instance().shutdown();
        QFile::remove(folder->file("local.mdb"));
        for (const QString &copy : damagedCopies())
            QFile::remove(folder->file(copy));
        ASSERT_TRUE(CreateLocalDatabase());
        // Enough rows that the file has several pages; two images archived.
        for (const QString &uid : QDir(store).entryList(QDir::Files))
            QFile::remove(store + uid);
        storeImage("1.9.1", "P1", "Doe^Jane");
        storeImage("1.9.2", "P1", "Doe^Jane");
        storeImage("1.9.3", "P2", "Roe^Rick");
        // -1 marks an archived image, 0 one that is not. The image files built here do not carry
        // the mark, so it comes back only where the old rows can be read.
        addRow("1.9.1", "P1", -1);
        addRow("1.9.2", "P1", 0);
        addRow("1.9.3", "P2", -1);
        // Adds the patients F1 to F300 without images. They fill pages and are not expected back,
        // as the rebuilt Patient table is to hold P1 and P2 alone.
        exec("INSERT INTO Patient (PATID, LastName, FirstName) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
             "SELECT i + 1 FROM n WHERE i < 300) SELECT 'F' || i, 'Filler', 'Row' FROM n");
        c.damage(folder->file("local.mdb"));
        // The last case does its damage through the program's own connection, so that is closed
        // before the file is checked.
        ImageDatabase::instance().shutdown();
        // SQLite looks for a journal under the database's name, so this one could be taken as
        // belonging to the new file if it stayed behind.
        writeBytes(folder->file("local.mdb-journal"), "stale journal of the damaged file");

        ASSERT_EQ(StoreRecovery::checkDatabase(), StoreRecovery::DatabaseState::Damaged);
        const StoreRecovery::Report report = StoreRecovery::recoverAtStart();

        EXPECT_EQ(StoreRecovery::checkDatabase(), StoreRecovery::DatabaseState::Sound);
        // The journal goes with the damaged file (or SQLite dropped it as not its own).
        ASSERT_FALSE(damagedCopies().isEmpty());
        EXPECT_EQ(QFileInfo(report.damagedKeptAs).fileName(), damagedCopies().first());
        EXPECT_TRUE(damagedCopies().size() == 1 || damagedCopies().value(1) == damagedCopies().first() + "-journal");
        EXPECT_FALSE(QFileInfo::exists(folder->file("local.mdb-journal")));
        EXPECT_EQ(rows(), (QStringList{"1.9.1", "1.9.2", "1.9.3"}));
        EXPECT_EQ(column("SELECT PATID || '/' || LastName || '/' || FirstName || '/' || Birthdate || '/' || Sex "
                         "FROM Patient ORDER BY PATID"),
                  (QStringList{"P1/Doe/Jane/1970-01-02/F", "P2/Roe/Rick/1970-01-02/F"}));
        EXPECT_EQ(column("SELECT FKeyPatID1 || '/' || Accessionnumber || '/' || Bodypart || '/' || PatientLastName "
                         "FROM Images ORDER BY InstanceUID"),
                  (QStringList{"P1/ACC-1/CHEST/Doe", "P1/ACC-2/CHEST/Doe", "P2/ACC-3/CHEST/Roe"}));
        // Every image finds its patient.
        EXPECT_EQ(count("SELECT COUNT(*) FROM view_images WHERE PATID IS NOT NULL"), 3);
        const QStringList archived = column("SELECT Archived FROM Images ORDER BY InstanceUID");
        if (c.archivedKnown == 1) {
            EXPECT_EQ(archived, (QStringList{"-1", "0", "-1"}));
            // The date can only come from the old row, as smallImage sets no study date.
            EXPECT_EQ(column("SELECT StudyDate FROM Images WHERE InstanceUID = '1.9.2'"), QStringList{"2020-05-06"});
        } else if (c.archivedKnown == 0) {
            EXPECT_EQ(archived, (QStringList{"0", "0", "0"}));
        }
        const QString message = StoreRecovery::userMessage(report);
        EXPECT_TRUE(message.contains(damagedCopies().first())) << message.toStdString();
        EXPECT_TRUE(message.contains(" 3 ")) << message.toStdString();
        EXPECT_TRUE(errorLog().contains("The local database is damaged"));
    }
}

TEST_F(StoreRecoveryTest, TheStartUpTellsTheUserOnceAndOnlyWhenTheDatabaseWasReplaced)
{
    storeImage("1.9.5");
    addRow("1.9.5");
    // The services are replaced by an empty set with the recovery registered. The imports' step
    // becomes a counter that also takes the rows as they are at that moment, which shows whether
    // the rebuild came first.
    SubsystemServices saved = Services();
    Services() = SubsystemServices();
    StoreRecovery::RegisterServices(Services());
    int pendingImportsRan = 0;
    QStringList rowsWhenImportsRan;
    Services().FinishPendingImports = [&](MainWindow &) {
        ++pendingImportsRan;
        rowsWhenImportsRan = rows();
    };
    {
        MainForm form;
        Services().RecoverImageStore(form); // sound: no message
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.shown.empty());
        ImageDatabase::instance().shutdown();
        writeBytes(folder->file("local.mdb"), QByteArray());
        Services().RecoverImageStore(form);
        EXPECT_TRUE(boxes.shown.empty()) << "not in the middle of the start-up";
        // The message waits for the event loop and appears only here, after the recovery call has
        // returned.
        QCoreApplication::processEvents();
    }
    // Restored before the next ASSERT, which could leave the test early while the lambda still
    // refers to its locals.
    Services() = saved;
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains("local.mdb.damaged-"));
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Exclamation);
    EXPECT_EQ(pendingImportsRan, 2);
    EXPECT_EQ(rowsWhenImportsRan, QStringList{"1.9.5"}) << "the imports' step finds the rebuilt database";
}

TEST_F(StoreRecoveryTest, FilesAndRowsAreMatchedAndLeftoversOfACrashDealtWith)
{
    // A stored image with its row, a working copy newer than it, one older than another.
    storeImage("1.8.1");
    addRow("1.8.1");
    auto edited = smallImage("1.8.1", "P1", "Doe^Jane");
    edited->AddAttribute(0x0020, 0x4000, QStringLiteral("last comment"));
    edited->WriteFile(folder->file("Export/1.8.1.dcm"));
    // The stored file is set ten minutes back, so the edited copy is newer and has to return. For
    // 1.8.2 below, the copy is set back instead and has to stay.
    setModified(store + "1.8.1.dcm", QDateTime::currentDateTime().addSecs(-600));
    storeImage("1.8.2");
    addRow("1.8.2");
    smallImage("1.8.2", "P1", "Doe^Jane")->WriteFile(folder->file("Export/1.8.2.dcm"));
    setModified(folder->file("Export/1.8.2.dcm"), QDateTime::currentDateTime().addSecs(-600));
    // A copy whose image was deleted (no file, no row) and one whose stored file is missing.
    smallImage("1.8.3", "P1", "Doe^Jane")->WriteFile(folder->file("Export/1.8.3.dcm"));
    addRow("1.8.4");
    smallImage("1.8.4", "P1", "Doe^Jane")->WriteFile(folder->file("Export/1.8.4.dcm"));
    // A stored file without a row, a row without its file.
    storeImage("1.8.5", "P5", "Poe^Ann");
    addRow("1.8.6");
    // Deletions a crash interrupted: before and after the row went.
    storeImage("1.8.7");
    addRow("1.8.7");
    // The image waits under its deleting name with its row still present, while 1.8.8 below has no
    // row any more. That decides whether a deletion is undone or finished.
    ASSERT_TRUE(QFile::rename(store + "1.8.7.dcm", StoredImages::deletingName(store + "1.8.7.dcm")));
    storeImage("1.8.8");
    writeBytes(store + "1.8.8.jpg", "preview");
    ASSERT_TRUE(QFile::rename(store + "1.8.8.dcm", StoredImages::deletingName(store + "1.8.8.dcm")));
    // Temporary files of the writers and of the storage receiver.
    writeBytes(store + ".1.8.9.dcm.part", "half");
    writeBytes(folder->file("scans/.frame.tif.part"), "half");
    writeBytes(folder->file("scans/.recv-0b5e.part"), "half");
    writeBytes(folder->file("scans/keep.dcm"), "a source still to import");

    const StoreRecovery::Report report = StoreRecovery::recoverAtStart();

    EXPECT_EQ(report.copiesReturned, 2);
    LibImage back;
    back.ReadFile(store + "1.8.1.dcm");
    EXPECT_EQ(back.AttributeText(0x0020, 0x4000), "last comment") << "the newer copy went back over its file";
    EXPECT_TRUE(QFileInfo::exists(folder->file("Export/1.8.2.dcm"))) << "an older copy stays for the exit";
    EXPECT_TRUE(QFileInfo::exists(folder->file("Export/1.8.3.dcm")));
    EXPECT_FALSE(QFileInfo::exists(store + "1.8.3.dcm")) << "a deleted image is not brought back";
    EXPECT_TRUE(QFileInfo::exists(store + "1.8.4.dcm"));
    EXPECT_FALSE(QFileInfo::exists(folder->file("Export/1.8.4.dcm")));

    EXPECT_EQ(rows(), (QStringList{"1.8.1", "1.8.2", "1.8.4", "1.8.5", "1.8.6", "1.8.7"}));
    EXPECT_EQ(column("SELECT FKeyPatID1 FROM Images WHERE InstanceUID = '1.8.5'"), QStringList{"P5"});
    EXPECT_EQ(column("SELECT LastName FROM Patient WHERE PATID = 'P5'"), QStringList{"Poe"});
    EXPECT_EQ(report.rowsAdded, 1);
    // 1.8.6 keeps its row and is only reported. 1.8.4 does not count, as its copy came back.
    EXPECT_EQ(report.rowsWithoutFile, 1);
    EXPECT_TRUE(errorLog().contains("Image row without its stored file: 1.8.6"));

    EXPECT_TRUE(QFileInfo::exists(store + "1.8.7.dcm")) << "its row was there: the deletion is undone";
    EXPECT_FALSE(QFileInfo::exists(store + "1.8.8.dcm"));
    EXPECT_FALSE(QFileInfo::exists(store + "1.8.8.jpg"));
    // Counts both outcomes, 1.8.7 undone and 1.8.8 carried through.
    EXPECT_EQ(report.deletionsFinished, 2);

    EXPECT_TRUE(hidden(store).isEmpty()) << hidden(store).join(",").toStdString();
    EXPECT_TRUE(hidden(folder->file("scans")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder->file("scans/keep.dcm")));
    // One in the store and two in scans; keep.dcm is no leftover and stays.
    EXPECT_EQ(report.temporaryFilesRemoved, 3);
    EXPECT_TRUE(StoreRecovery::userMessage(report).isEmpty()) << "a sound database needs no message";

    // A second start finds nothing more to do.
    const StoreRecovery::Report again = StoreRecovery::recoverAtStart();
    // rowsWithoutFile is left out of the sum because the row of 1.8.6 stays and still has no file.
    EXPECT_EQ(again.rowsAdded + again.copiesReturned + again.deletionsFinished + again.temporaryFilesRemoved, 0);
}

TEST_F(StoreRecoveryTest, ADatabaseHeldByAnotherProgramIsNeitherReplacedNorMatched)
{
    // Stored without a row, so a matching that went ahead would show up as an added row.
    storeImage("1.7.1");
    // Another process holds the write lock for longer than the check waits.
    QProcess holder;
    // isolation_level=None keeps Python from managing transactions itself, so BEGIN EXCLUSIVE
    // holds until the process ends. The flush sends the word at once, which tells the test that
    // the lock is taken before the recovery starts.
    holder.start("python3", {"-c",
                             "import sqlite3,sys,time\n"
                             "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                             "c.execute('BEGIN EXCLUSIVE')\n"
                             "print('locked',flush=True)\n"
                             "time.sleep(4)\n",
                             folder->file("local.mdb")});
    if (!holder.waitForStarted(3000))
        GTEST_SKIP() << "python3 is not available to hold the database";
    ASSERT_TRUE(holder.waitForReadyRead(3000));
    ASSERT_TRUE(holder.readAll().contains("locked"));

    const StoreRecovery::Report report = StoreRecovery::recoverAtStart();
    EXPECT_TRUE(errorLog().contains("The local database is busy"));
    EXPECT_TRUE(report.damagedKeptAs.isEmpty());
    EXPECT_TRUE(damagedCopies().isEmpty());
    EXPECT_EQ(report.rowsAdded, 0);
    // Ending the process releases the lock, so the last check shows that the file was sound and
    // merely busy.
    holder.kill();
    holder.waitForFinished(3000);
    ImageDatabase::instance().shutdown();
    EXPECT_EQ(StoreRecovery::checkDatabase(), StoreRecovery::DatabaseState::Sound);
}
