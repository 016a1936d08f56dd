/*
 * Stores patients and images through the program's own calls and reads the result back with plain
 * SQL. In most tests setRows fills the fields of the current patient, AddPatient2Database or
 * AddImages2Database takes them from there, and count or column shows what reached the tables.
 * setRows takes last name, ID, first name, birth date and sex in that order, while the SQL rows
 * begin with the ID. Later tests cover the view that joins images to patients, the connection of
 * each thread, the query plans of the name search, and database files that were changed from
 * outside.
 */
#include "dbtestsupport.h"
#include "database/patientidfile.h"
#include "database/patientsearch.h"
#include <QDate>
#include <QThread>
#include <QTime>

// The identity rule of AddPatient2Database: which existing rows keep a patient from being added.
struct IdentityCase
{
    // Becomes the last part of the test name through the lambda of the table below, so it must be
    // unique there and hold only letters, digits or underscores.
    const char *name;
    // With 0 a stored row is the same patient only if ID, last name and first name all match; with
    // 1 the ID alone decides. Stored 5|Smith|Rex and new 5, Jones, Bella therefore end as two rows
    // under 0 and as one under 1.
    qint16 uniquePatientId;
    QStringList existing; // PATID|LastName|FirstName of rows already stored
    QString id, last, first;
    // Counts the rows already stored as well: one existing row and a patient that is found give 1,
    // one existing row and a new patient give 2.
    int rowsAfter;
};

class IdentityRule : public DatabaseFixture, public ::testing::WithParamInterface<IdentityCase>
{
};

TEST_P(IdentityRule, AddsOnlyPatientsTheRuleDoesNotFind)
{
    const IdentityCase &c = GetParam();
    Settings().UniquePatientID = c.uniquePatientId;
    for (const QString &row : c.existing) {
        // Each entry needs both separators, because the three parts are taken by index without a
        // check of their number.
        const QStringList v = row.split('|');
        // Written by direct SQL and not by AddPatient2Database, so the starting rows do not depend
        // on the rule under test.
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES (?, ?, ?, '', 'M')", {v[0], v[1], v[2]});
    }
    setRows({c.last, c.id, c.first, "", "M"});
    AddPatient2Database();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), c.rowsAfter);
    // Adding the same patient again never adds a second row.
    AddPatient2Database();
    // For the empty names this second run matters most: the first run stores "Unknown", so the
    // empty fields have to be compared as "Unknown" too, or a second row would appear.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), c.rowsAfter);
}

// The letter case is ignored beyond ASCII too, so MÜLLER finds Müller and ŁUKASZ finds Łukasz, but
// the accent counts: Muller is another patient. Only a truly empty ID is refused; a single blank
// is stored like any other ID.
INSTANTIATE_TEST_SUITE_P(Table, IdentityRule, ::testing::Values(
    IdentityCase{"NewPatient0", 0, {}, "5", "Smith", "Rex", 1},
    IdentityCase{"SameIdAndNames0", 0, {"5|Smith|Rex"}, "5", "Smith", "Rex", 1},
    IdentityCase{"SameIdOtherCase0", 0, {"5|Smith|Rex"}, "5", "SMITH", "rex", 1},
    IdentityCase{"SameIdOtherNames0", 0, {"5|Smith|Rex"}, "5", "Jones", "Bella", 2},
    IdentityCase{"SameIdOtherFirstName0", 0, {"5|Smith|Rex"}, "5", "Smith", "Bella", 2},
    IdentityCase{"SameNamesOtherId0", 0, {"5|Smith|Rex"}, "6", "Smith", "Rex", 2},
    IdentityCase{"NewPatient1", 1, {}, "5", "Smith", "Rex", 1},
    IdentityCase{"SameIdOtherNames1", 1, {"5|Smith|Rex"}, "5", "Jones", "Bella", 1},
    IdentityCase{"SameNamesOtherId1", 1, {"5|Smith|Rex"}, "6", "Smith", "Rex", 2},
    IdentityCase{"EmptyId0", 0, {}, "", "Smith", "Rex", 0},
    IdentityCase{"EmptyId1", 1, {}, "", "Smith", "Rex", 0},
    IdentityCase{"BlankIdCounts", 0, {}, " ", "Smith", "Rex", 1},
    IdentityCase{"EmptyNamesStoredAsUnknownFoundAgain", 0, {}, "7", "", "", 1},
    IdentityCase{"EmptyNamesMatchUnknownRow", 0, {"7|Unknown|Unknown"}, "7", "", "", 1},
    IdentityCase{"NonAsciiOtherCase0", 0, {QString::fromUtf8("8|Müller|Jörg")}, "8", QString::fromUtf8("MÜLLER"), QString::fromUtf8("JÖRG"), 1},
    IdentityCase{"PolishOtherCase0", 0, {QString::fromUtf8("9|Łukasz|Żółć")}, "9", QString::fromUtf8("ŁUKASZ"), QString::fromUtf8("żółć"), 1},
    IdentityCase{"NonAsciiOtherLetter0", 0, {QString::fromUtf8("8|Müller|Jörg")}, "8", QString::fromUtf8("Muller"), QString::fromUtf8("Jörg"), 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatabaseFixture, EmptyPatientIdIsLoggedAndAddsNothing)
{
    setRows({"Smith", "", "Rex", "01.02.2003", "M"});
    AddPatient2Database();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), 0);
    EXPECT_TRUE(errorLog().contains("Failed to add patient to database (no patid found!)\tAddPatient2Database"));
}

// All cases write into the same table one after the other, so each has its own PATID by which its
// row is read back.
TEST_F(DatabaseFixture, PatientInsertDefaults)
{
    // The two lists differ in order: rows follows setRows with the last name first, stored follows
    // the SELECT below with the ID first.
    struct Case { QStringList rows; QStringList stored; };
    const Case cases[] = {
        // Empty names become "Unknown", an empty sex "O", an empty birth date stays empty.
        {{"", "1", "", "", ""}, {"1", "Unknown", "Unknown", "", "O"}},
        {{"", "2", "", "", " "}, {"2", "Unknown", "Unknown", "", "O"}},
        // A birth date is stored as ISO text; text that is no date passes unchanged.
        {{"Smith", "3", "Rex", "05.03.1990", "F"}, {"3", "Smith", "Rex", "1990-03-05", "F"}},
        {{"Smith", "4", "Rex", "sometime", "female"}, {"4", "Smith", "Rex", "sometime", "F"}},
        {{"Smith", "5", "Rex", "5.3.90", "m"}, {"5", "Smith", "Rex", "1990-03-05", "M"}},
    };
    for (const Case &c : cases) {
        setRows(c.rows);
        AddPatient2Database();
        // In SQL, joining text with NULL gives NULL, so the comparison also proves that no field
        // was left NULL: an empty birth date has to be stored as empty text.
        const QStringList stored = column("SELECT PATID || '#' || LastName || '#' || FirstName || '#' || Birthdate || '#' || Sex "
                                          "FROM Patient WHERE PATID = ?", {c.stored[0]});
        EXPECT_EQ(stored, QStringList({c.stored.join('#')}));
    }
}

TEST_F(DatabaseFixture, ImageInsertDefaultsAndResult)
{
    setRows({"", "", "", "", "", "", "", ""});
    const QDate day = QDate::currentDate();
    // ImageTime keeps whole seconds only. An image stored at 10:00:00.400 reads 10:00:00, which is
    // earlier than the moment before the call, so the limit is set back here and once more at the
    // comparison.
    const QTime before = QTime::currentTime().addSecs(-1);
    EXPECT_EQ(AddImages2Database("1.2.3.4"), "1.2.3.4");
    setRows({"Smith", "42", "Rex", "", "M", "ACC7", "Thorax", "x"});
    EXPECT_EQ(AddImages2Database("1.2.3.5"), "1.2.3.5");

    QSqlQuery q(ImageDatabase::instance().connection());
    ASSERT_TRUE(q.exec("SELECT FKeyPatID1, Accessionnumber, Bodypart, InstanceUID, StudyDate, ImageTime, Archived "
                       "FROM Images ORDER BY InstanceUID"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "0001");
    EXPECT_EQ(q.value(1).toString(), "000000000|000");
    EXPECT_EQ(q.value(2).toString(), "Unknown");
    EXPECT_EQ(q.value(3).toString(), "1.2.3.4");
    EXPECT_EQ(q.value(4).toString(), day.toString(Qt::ISODate));
    const QTime t = QTime::fromString(q.value(5).toString(), "HH:mm:ss");
    ASSERT_TRUE(t.isValid()) << q.value(5).toString().toStdString();
    EXPECT_GE(t, before.addSecs(-1));
    EXPECT_EQ(q.value(6).toInt(), 0);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "42");
    EXPECT_EQ(q.value(1).toString(), "ACC7");
    EXPECT_EQ(q.value(2).toString(), "Thorax");
    // No patient row is made for an image.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), 0);
}

// The empty return value is how a caller tells a failed insert from a stored image, since a
// success returns the UID that was passed in.
TEST_F(DatabaseFixture, FailedImageInsertReturnsEmptyAndIsLogged)
{
    exec("DROP TABLE Images");
    setRows({"Smith", "42", "Rex", "", "M"});
    EXPECT_EQ(AddImages2Database("1.2.3.4"), "");
    EXPECT_TRUE(errorLog().contains("Mainform AddImages2Database"));
}

TEST_F(DatabaseFixture, FailedPatientCountAddsNothing)
{
    // Patient becomes a view whose reading fails while writing through it would still work.
    exec("ALTER TABLE Patient RENAME TO PatientRows");
    // The smallest 64-bit integer has no positive counterpart that fits into 64 bits, so abs()
    // raises an overflow error and each count on Patient fails, although the view itself is valid.
    exec("CREATE VIEW Patient AS SELECT * FROM PatientRows WHERE abs(-9223372036854775807 - 1) > 0");
    // A view takes no inserts by itself. This trigger passes them on to PatientRows, so an insert
    // made in spite of the failed count would succeed and show up in the check below.
    exec("CREATE TRIGGER patient_insert INSTEAD OF INSERT ON Patient BEGIN "
         "INSERT INTO PatientRows (PATID, LastName, FirstName, Birthdate, Sex) "
         "VALUES (NEW.PATID, NEW.LastName, NEW.FirstName, NEW.Birthdate, NEW.Sex); END");
    setRows({"Smith", "42", "Rex", "", "M"});
    AddPatient2Database();
    // Counts the renamed table directly, because a count on the view would fail here as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM PatientRows"), 0);
    EXPECT_TRUE(errorLog().contains("Mainform AddPatient2Database"));
}

// The statements are plain SQL without any conversion of their own, so the change to -1 happens in
// the database, whichever program code writes the value.
TEST_F(DatabaseFixture, ArchivedReadsMinusOneWhateverNonZeroIsWritten)
{
    setRows({"Smith", "42", "Rex", "", "M"});
    for (const char *uid : {"1", "2", "3", "4", "5"})
        ASSERT_EQ(AddImages2Database(uid), uid);
    // The send writes 1.
    exec("UPDATE Images SET Archived = ? WHERE InstanceUID = ?", {1, "1"});
    exec("UPDATE Images SET Archived = ? WHERE InstanceUID = ?", {true, "2"});
    exec("UPDATE Images SET Archived = ? WHERE InstanceUID = ?", {"1", "3"});
    exec("UPDATE Images SET Archived = ? WHERE InstanceUID = ?", {7, "4"});
    // The number 1, true, the text "1" and 7 all read -1. Image 5 was never updated and keeps the
    // 0 of its insert.
    EXPECT_EQ(column("SELECT Archived FROM Images ORDER BY InstanceUID"), QStringList({"-1", "-1", "-1", "-1", "0"}));
    // The clean-up's selections of archived (-1) and not archived (0) images.
    EXPECT_EQ(column("SELECT InstanceUID FROM view_images WHERE archived = -1 ORDER BY InstanceUID"),
              QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(column("SELECT InstanceUID FROM view_images WHERE archived = 0"), QStringList({"5"}));
    exec("UPDATE Images SET Archived = 0 WHERE InstanceUID = '1'");
    EXPECT_EQ(column("SELECT Archived FROM Images WHERE InstanceUID = '1'"), QStringList({"0"}));
    // Inserting with a value is converted as well.
    exec("INSERT INTO Images (FKeyPatID1, InstanceUID, Archived) VALUES ('9', '9', 1)");
    EXPECT_EQ(column("SELECT Archived FROM Images WHERE InstanceUID = '9'"), QStringList({"-1"}));
}

TEST_F(DatabaseFixture, ViewShowsEveryImageOnceWithItsOwnPatient)
{
    // With 1 the ID alone would decide, Jones would be taken for Smith, and the second patient
    // with ID 5 would not be stored.
    Settings().UniquePatientID = 0;
    // Two patients share ID 5; an image of each, and an image whose patient has no row.
    setRows({"Smith", "5", "Rex", "", "M"});
    AddPatient2Database();
    ASSERT_FALSE(AddImages2Database("1.1").isEmpty());
    setRows({"Jones", "5", "Bella", "", "F"});
    AddPatient2Database();
    ASSERT_FALSE(AddImages2Database("1.2").isEmpty());
    setRows({"", "", "", "", ""});
    ASSERT_FALSE(AddImages2Database("1.3").isEmpty());

    // A join by ID alone would pair both images of ID 5 with both patients and give 2 * 2 + 1 = 5
    // rows. Three rows mean that the names take part in the join and that the image without a
    // patient is kept.
    EXPECT_EQ(count("SELECT COUNT(*) FROM View_Images"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM view_images WHERE FkeyPATID1 = '5'"), 2);
    EXPECT_EQ(column("SELECT IFNULL(LastName, '') || ',' || IFNULL(FirstName, '') || ',' || IFNULL(Sex, '') "
                     "FROM view_images ORDER BY InstanceUID"),
              QStringList({"Smith,Rex,M", "Jones,Bella,F", ",,"}));
    // The ID comes from the image row, so it is there even when no patient row matches.
    EXPECT_EQ(column("SELECT FKeyPatID1 FROM view_images WHERE InstanceUID = '1.3'"), QStringList({"0001"}));
    // A view row is reachable by its date for the clean-up.
    EXPECT_EQ(count("SELECT COUNT(*) FROM view_images WHERE Studydate <= ?", {QDate::currentDate().toString(Qt::ISODate)}), 3);
}

// Opening twice and closing twice must do no harm, and State tells 0 for closed and 1 for open.
TEST_F(DatabaseFixture, ConnectionOpensOnDemandAndNeverCreatesAnEmptyFile)
{
    ImageDatabase &db = ImageDatabase::instance();
    EXPECT_EQ(db.State(), 0);
    OpenImageDatabase();
    OpenImageDatabase();
    EXPECT_EQ(db.State(), 1);
    CloseImageDatabase();
    CloseImageDatabase();
    // The database was closed just above, so this query has to open it again. COUNT gives one row
    // even when nothing matches, which is why next() succeeds and the value is 0.
    auto rs = OpenImageDatabaseRecordset("SELECT COUNT(*) AS PatCount FROM Patient WHERE PATID = ?", {"x"});
    ASSERT_TRUE(rs.has_value());
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->value("PatCount").toInt(), 0);
    // A statement that fails gives no recordset at all, which keeps an error apart from a result
    // without rows.
    EXPECT_FALSE(OpenImageDatabaseRecordset("SELECT nothing FROM nowhere").has_value());

    // The connection has to let go of the file before it is removed, otherwise open() below would
    // not start from a missing file.
    db.shutdown();
    QFile::remove(folder->file("local.mdb"));
    // SQLite by default creates a missing file when it opens it. That would leave a database
    // without tables, so open() has to fail here and leave no file behind.
    EXPECT_FALSE(db.open());
    EXPECT_FALSE(QFile::exists(folder->file("local.mdb")));
    // The start-up makes it from the template, and only once.
    ASSERT_TRUE(CreateLocalDatabase());
    EXPECT_TRUE(db.open());
    // This row marks the file: if the second CreateLocalDatabase copied the template over it
    // again, the count at the end would not be 1.
    exec("INSERT INTO Patient (PATID) VALUES ('keep')");
    EXPECT_TRUE(CreateLocalDatabase());
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient"), 1);
}

TEST_F(DatabaseFixture, NameSearchesUseTheNameIndex)
{
    ASSERT_TRUE(ImageDatabase::instance().open());
    QSqlQuery q(ImageDatabase::instance().connection());
    // Returns the plan of a search as text, one step per line. Column 3 of EXPLAIN QUERY PLAN
    // holds the description of the step.
    auto plan = [&](const PatientSearch::Query &search) {
        EXPECT_TRUE(q.prepare("EXPLAIN QUERY PLAN " + search.statement));
        for (int i = 0; i < search.values.size(); ++i)
            q.bindValue(i, search.values[i]);
        EXPECT_TRUE(q.exec());
        QString all;
        while (q.next())
            all += q.value(3).toString() + "\n";
        return all;
    };
    // A fixed day keeps the searches the same whenever the test runs.
    const QDate today(2026, 3, 10);
    // The three inputs stand for lower case, upper case with an umlaut, and a wildcard in the
    // middle, where only the part before the star can limit the range in the index.
    for (const char *box : {"sch", "SCHÜ", "Mü*ller"}) {
        const QString pattern = PatientSearch::LikePattern(QString::fromUtf8(box));
        QString all = plan(PatientSearch::BuildSearch(PatientSearch::Mode::Patients, pattern, QString(), 0, today));
        EXPECT_TRUE(all.contains("idx_patient_names")) << all.toStdString();
        // Both bounds are needed: the search enters the index at the first name with the prefix
        // and leaves it after the last one instead of reading on to the end.
        EXPECT_TRUE(all.contains("LastName>? AND LastName<?")) << box << all.toStdString();
        // A temporary B-tree would mean that SQLite sorts the rows itself; without one they come
        // out of the index in the order wanted.
        EXPECT_FALSE(all.contains("TEMP B-TREE")) << all.toStdString();

        // Through the view too: from the patients found to their images, no scan of all images.
        all = plan(PatientSearch::BuildSearch(PatientSearch::Mode::Studies, pattern, QString(), 0, today));
        EXPECT_TRUE(all.contains("idx_patient_names")) << all.toStdString();
        EXPECT_FALSE(all.contains("SCAN i")) << all.toStdString();
    }
}

TEST_F(DatabaseFixture, ImagesFindTheirPatientWhateverTheOrderOfRows)
{
    // Lists each image with the last name the view finds for it, "-" standing for no patient.
    auto owners = [this] {
        return column("SELECT InstanceUID || '=' || IFNULL(LastName, '-') FROM view_images ORDER BY InstanceUID");
    };
    // Images first, patients later.
    exec("INSERT INTO Images (FKeyPatID1, InstanceUID, PatientLastName, PatientFirstName) VALUES "
         "('5', '1', 'Smith', 'Rex'), ('5', '2', 'Jones', 'Bella'), ('7', '3', 'Doe', 'Max')");
    EXPECT_EQ(owners(), QStringList({"1=-", "2=-", "3=-"}));
    exec("INSERT INTO Patient (PATID, LastName, FirstName) VALUES ('5', 'Smith', 'Rex')");
    // As long as Smith is the only patient with ID 5, he gets image 2 too, although it carries the
    // name Jones. It moves to Jones once that row exists.
    EXPECT_EQ(owners(), QStringList({"1=Smith", "2=Smith", "3=-"}));
    exec("INSERT INTO Patient (PATID, LastName, FirstName) VALUES ('5', 'Jones', 'Bella')");
    EXPECT_EQ(owners(), QStringList({"1=Smith", "2=Jones", "3=-"}));
    // A patient row that goes leaves its images to the other patient of the ID.
    exec("DELETE FROM Patient WHERE LastName = 'Smith'");
    EXPECT_EQ(owners(), QStringList({"1=Jones", "2=Jones", "3=-"}));
    // A renamed or re-numbered patient row keeps or finds its images.
    exec("UPDATE Patient SET PATID = '7', LastName = 'Doe', FirstName = 'Max' WHERE LastName = 'Jones'");
    // Changing the patient row does not touch the images. Images 1 and 2 still carry ID 5, which
    // no patient has any more, while image 3 with ID 7 now finds its patient.
    EXPECT_EQ(owners(), QStringList({"1=-", "2=-", "3=Doe"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM view_images"), 3);
}

TEST_F(DatabaseFixture, WorkerThreadsUseTheirOwnConnection)
{
    setRows({"Smith", "42", "Rex", "", "M"});
    ASSERT_EQ(AddImages2Database("1.2.3"), "1.2.3");
    bool updated = false;
    // A Qt database connection may be used only in the thread that opened it, so the worker opens
    // its own and shuts it down before it ends. The variable updated is shared by reference and
    // read only after wait() has returned.
    QThread *worker = QThread::create([&updated] {
        ImageDatabase &db = ImageDatabase::instance();
        if (db.open()) {
            QSqlQuery q(db.connection());
            updated = q.prepare("UPDATE Images SET Archived = ? WHERE InstanceUID = ?");
            q.bindValue(0, 1);
            q.bindValue(1, "1.2.3");
            updated = updated && q.exec();
        }
        db.shutdown();
    });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_TRUE(updated);
    // The connection of the main thread sees the change of the worker, and the 1 it wrote was
    // turned into -1 there as well.
    EXPECT_EQ(column("SELECT Archived FROM Images WHERE InstanceUID = '1.2.3'"), QStringList({"-1"}));
}

// A database whose indexes SQLite built under its own NOCASE (another program, an older version)
// is re-indexed once under the folding comparison: every look-up by index finds its rows.
TEST_F(DatabaseFixture, IndexesBuiltByPlainSqliteAreRebuiltOnce)
{
    ImageDatabase::instance().shutdown();
    {
        // Opened through Qt directly and not through ImageDatabase, so the rows below are put into
        // the indexes in SQLite's own NOCASE order.
        QSqlDatabase plain = QSqlDatabase::addDatabase("QSQLITE", "plain-sqlite");
        plain.setDatabaseName(folder->file("local.mdb"));
        ASSERT_TRUE(plain.open());
        QSqlQuery q(plain);
        // Marks the file as not yet re-indexed; the lowest bit, checked below, is set once the
        // rebuild is done.
        ASSERT_TRUE(q.exec("PRAGMA user_version = 0"));
        // Under ASCII-only NOCASE "MÜB" sorts before "müa"; folded, after it.
        for (const char *name : {"MÜB", "müa", "MÜC", "mÜd", "Müller", "MÜLLER2"}) {
            ASSERT_TRUE(q.prepare("INSERT INTO Patient (PATID, LastName, FirstName) VALUES ('1', ?, 'x')"));
            q.bindValue(0, QString::fromUtf8(name));
            ASSERT_TRUE(q.exec());
        }
        // The query and the connection object have to be gone before removeDatabase is called,
        // hence the block around them.
        q.finish();
        plain.close();
    }
    QSqlDatabase::removeDatabase("plain-sqlite");
    ASSERT_TRUE(ImageDatabase::instance().open());
    // The check compares the order of the index entries with the comparison now in force, so an
    // index left in the old order would be reported here.
    EXPECT_EQ(column("PRAGMA integrity_check"), QStringList{"ok"});
    EXPECT_EQ(count("PRAGMA user_version") & 1, 1);
    // INDEXED BY forces the look-up through this index, so a row that is misplaced in it cannot be
    // found by a scan of the table instead. Each name is asked for in another letter case than the
    // stored one.
    for (const char *name : {"müb", "MÜA", "müc", "MÜD", "MÜLLER", "müller2"})
        EXPECT_EQ(count("SELECT COUNT(*) FROM Patient INDEXED BY idx_patient_names WHERE LastName = ?", {QString::fromUtf8(name)}), 1) << name;
    EXPECT_EQ(column("SELECT LastName FROM Patient WHERE LastName LIKE 'MÜ%' ORDER BY LastName"),
              QString::fromUtf8("müa MÜB MÜC mÜd Müller MÜLLER2").split(' '));
}

// Another program cutting local.mdb short (or a failing disk) under the open connection: the
// statements fail with an error the callers handle, the program does not die with SIGBUS, as it
// does when SQLite reads the file through a memory map.
TEST_F(DatabaseFixture, ADatabaseFileCutShortUnderTheConnectionFailsWithoutACrash)
{
    // Names of 300 characters in 200 rows make 60,000 characters, far more than the 3000 bytes
    // that remain at most after the cut.
    for (int i = 0; i < 200; ++i)
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES (?, ?, ?, '', 'M')",
             {QString::number(i), QString(300, QChar('a' + i % 26)), "Rex"});
    setRows({"Smith", "42", "Rex", "", "M"});
    ASSERT_EQ(AddImages2Database("1.2.3.4"), "1.2.3.4");
    const QString path = folder->file("local.mdb");
    // SQLite pages are at least 512 bytes and a power of two, so 3000 bytes end in the middle of a
    // page, while 0 leaves nothing at all.
    for (const qint64 size : {qint64(0), qint64(3000)}) {
        SCOPED_TRACE(size);
        // The block runs in a child process, so a crash would end only that process. The results
        // of the statements are not looked at: they may fail, but they have to return so that
        // exit(0) is reached.
        EXPECT_EXIT(
            {
                QFile::resize(path, size);
                AddImages2Database("1.2.3.5");
                QSqlQuery q(ImageDatabase::instance().connection());
                q.exec("SELECT COUNT(*) FROM Patient WHERE LastName LIKE 'z%'");
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
