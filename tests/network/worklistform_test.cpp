#include "acquisition/currentstudy.h"
#include "core/appstate.h"
#include "core/language.h"
#include "core/datetext.h"
#include "platform/libworklistquery.h"
#include "network/worklistform.h"
#include "network/worklistquery.h"
#include "platform/dicomlogview.h"
#include "platform/settingsstore.h"
#include "tests/database/dbtestsupport.h"
#include "dicompeers.h"
#include "worklistprovider.h"
#include <QDate>
#include <functional>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Eight digits without separators, the form of a DICOM date: 9 March 2026 gives 20260309.
QString today() { return QDate::currentDate().toString("yyyyMMdd"); }
// A negative count goes back in time, and 0 gives the same text as today().
QString dayOffset(int days) { return QDate::currentDate().addDays(days).toString("yyyyMMdd"); }

// One appointment of the GDT database; a null QVariant is a NULL field.
struct Appointment
{
    // The brace lists in the tests and the INSERT in writeGdt() both rely on this order, so a new
    // field has to be added in all three places.
    QVariant time, lastName, firstName, birthdate, patid, sex, accession, bodypart;
};

// Adds to the database fixture a language file, two message texts and a cleared study, plus
// helpers that point the settings at a source, fill the window and read back its cells.
class WorklistFormTest : public DatabaseFixture
{
protected:
    // The base set-up runs first because the steps below already work inside folder. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder->file("GUI")));
        // The form takes its captions from this file; one test expects "Apply" and "Accession" on
        // the window. QFile::copy does not overwrite, so the target must not exist yet.
        ASSERT_TRUE(QFile::copy(buildProgramDir() + "/GUI/guilang.dat", folder->file("GUI/guilang.dat")));
        Settings().Language = 1; // English
        AppState().AppTitle = "Tavorin";
        // Two different texts let a test tell an empty list (21) from a failed connection (22) by
        // the message box alone.
        Messages().set(21, "No entries were found.");
        Messages().set(22, "Check the connection.");
        // The study is global state, so one left over from an earlier test would otherwise be seen
        // here.
        CurrentStudy().reset();
    }
    void TearDown() override
    {
        // Clears what SetUp() added before the base class takes down the rest.
        Messages().clear();
        CurrentStudy().reset();
        DatabaseFixture::TearDown();
    }

    // Call this after the provider's start(), which picks the port; before that port() is still 0.
    // The default local AE title equals the station in entry(), so those entries match the query.
    void useProvider(const WorklistProvider &p, const QString &localAet = "PAXSCAN")
    {
        Settings().WorklistRemoteAET = p.aeTitle();
        Settings().WorklistRemoteIP = "127.0.0.1";
        Settings().WorklistRemotePort = QString::number(p.port());
        Settings().WorklistLocalAET = localAet;
    }

    // Writes gdt/worklist.dat with the view the GDT program offers, rows in the given order.
    void writeGdt(const QList<Appointment> &appointments)
    {
        // SQLite creates a missing database file but not a missing folder.
        QDir().mkpath(folder->file("gdt"));
        // Qt registers connections by name. A fresh UUID keeps this one apart from the connections
        // the program opens itself.
        const QString name = QUuid::createUuid().toString();
        {
            // The query and the database handle live only in this inner block. Both must be gone
            // before removeDatabase() below, or Qt warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(folder->file("gdt/worklist.dat"));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // Without IF NOT EXISTS this fails on an existing table, so a test can call writeGdt()
            // only once for its folder.
            ASSERT_TRUE(q.exec("CREATE TABLE Termin (Nr INTEGER PRIMARY KEY, TerminZeit TEXT, LastName TEXT, "
                               "FirstName TEXT, Birthdate TEXT, PATID TEXT, Sex TEXT, AccessionNumber TEXT, "
                               "TerminBodypart TEXT)"));
            // Nr is not inserted and so counts up by itself; ordering by it returns the rows as
            // the test listed them. Any other order in the window therefore comes from the form's
            // own sorting.
            ASSERT_TRUE(q.exec("CREATE VIEW view_termin AS SELECT TerminZeit, LastName, FirstName, Birthdate, PATID, "
                               "Sex, AccessionNumber, TerminBodypart FROM Termin ORDER BY Nr"));
            for (const Appointment &a : appointments) {
                // Preparing again for each row drops the previous bindings, so addBindValue()
                // starts at the first placeholder.
                ASSERT_TRUE(q.prepare("INSERT INTO Termin (TerminZeit, LastName, FirstName, Birthdate, PATID, Sex, "
                                      "AccessionNumber, TerminBodypart) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
                // A null entry is bound as a null of type QString and arrives as SQL NULL, not as
                // an empty text. The list follows the column order of the INSERT.
                for (const QVariant &v : {a.time, a.lastName, a.firstName, a.birthdate, a.patid, a.sex, a.accession,
                                          a.bodypart})
                    q.addBindValue(v.isNull() ? QVariant(QMetaType::fromType<QString>()) : v);
                ASSERT_TRUE(q.exec());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Shows the window and waits until its filling has ended or it has closed.
    void fill(WorklistForm &form)
    {
        // Both spies must exist before show(), or a signal sent while the window opens would be
        // missed. The finished signal counts too, because a failed connection closes the window.
        QSignalSpy filled(&form, &WorklistForm::filled);
        QSignalSpy finished(&form, &QDialog::finished);
        form.show();
        // Waits at most 300 times 100 ms, about 30 seconds. The filled signal ends a wait at once,
        // whereas a window that only closes is noticed when the current 100 ms have passed.
        for (int i = 0; i < 300 && filled.isEmpty() && finished.isEmpty(); ++i)
            filled.wait(100);
        ASSERT_TRUE(!filled.isEmpty() || !finished.isEmpty()) << "the filling did not end";
    }
    void refresh(WorklistForm &form)
    {
        // Only the filled signal is awaited here, so this helper suits a refresh that leaves the
        // window open. The spy again has to come before the click.
        QSignalSpy filled(&form, &WorklistForm::filled);
        form.cmdRefresh->click();
        for (int i = 0; i < 300 && filled.isEmpty(); ++i)
            filled.wait(100);
        ASSERT_FALSE(filled.isEmpty());
    }

    // Cells of one column from top to bottom as the form holds its rows, so the result also shows
    // the sort order; c is a WorklistRow::Column value.
    static QStringList column(const WorklistForm &form, int c)
    {
        QStringList out;
        for (int i = 0; i < form.RowCount(); ++i)
            out << form.RowAt(i).cells[size_t(c)];
        return out;
    }
    // The patient fields count from 1. As the Apply test shows, they are last name, patient ID,
    // first name, birth date, sex, accession, body part and description.
    QStringList rows() const
    {
        QStringList out;
        for (int r = 1; r <= 8; ++r)
            out << PatientFields().text(r);
        return out;
    }
};

// An appointment that the default query finds: today's date and the station AE title that
// useProvider() sets. Tests change single fields to make it miss or to vary a cell.
WorklistEntryText entry(const QString &name, const QString &id, const QString &time)
{
    WorklistEntryText e;
    e.patientName = name;
    e.patientId = id;
    e.birthDate = "19700501";
    e.sex = "M";
    e.stationAet = "PAXSCAN";
    e.date = today();
    e.time = time;
    return e;
}

} // namespace

// Missing minutes or seconds become zeros ("08" gives 08:00:00), a fraction is dropped and a range
// gives its start. Impossible values such as hour 25, minute 60 or hour 83 in "8300" give an empty
// text.
TEST(WorklistTimeText, DicomTimesBecomeHoursMinutesSeconds)
{
    const struct { const char *in, *out; } cases[] = {
        {"083000", "08:30:00"}, {"0830", "08:30:00"},     {"08", "08:00:00"},  {"083000.123456", "08:30:00"},
        {"08:30:15", "08:30:15"}, {"235959", "23:59:59"}, {"250000", ""},     {"0860", ""},
        {"8300", ""},             {"abc", ""},            {"", ""},            {"083000-090000", "08:30:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WorklistTimeText(c.in), QString(c.out)) << c.in;
}

TEST(WorklistIdentifier, AsksForTodaysStepsOfTheStation)
{
    // A fixed day keeps the expected texts independent of the date on which the test runs.
    const QDate day(2026, 3, 9);
    const LibDataSet id = BuildWorklistIdentifier({"DX", "PAXSCAN", "XRAY1", day});
    // The Scheduled Procedure Step Sequence holds the keys for day, modality and station. Items of
    // a LibDataSetList count from 1, hence Item(1) below.
    const LibDataSetList steps = id.Sequence(0x0040, 0x0100);
    ASSERT_EQ(steps.Count(), 1);
    const LibAttributes step = steps.Item(1).Attributes();
    // The day is sent as a range from itself to itself, and the time below covers the whole day,
    // so appointments already past are asked for as well.
    EXPECT_EQ(step.Item(0x0040, 0x0002).Text(), "20260309-20260309");
    EXPECT_EQ(step.Item(0x0040, 0x0003).Text(), "000000-235959");
    EXPECT_EQ(step.Item(0x0008, 0x0060).Text(), "DX");
    EXPECT_EQ(step.Item(0x0040, 0x0001).Text(), "PAXSCAN");
    EXPECT_EQ(step.Item(0x0040, 0x0010).Text(), "XRAY1");
    EXPECT_EQ(steps.Item(1).Sequence(0x0040, 0x0008).Count(), 1);
    EXPECT_FALSE(step.Exists(0x0008, 0x0005)) << "an item carries no character set of its own";
    // Pregnancy Status is sent as 0, unlike the empty keys checked further down.
    EXPECT_EQ(id.Attributes().Item(0x0010, 0x21C0).Text(), "0");
    using Key = std::pair<quint16, quint16>;
    // The Referenced Study and Requested Procedure Code sequences are each asked for with exactly
    // one item.
    for (const Key &seq : {Key{0x0008, 0x1110}, Key{0x0032, 0x1064}})
        EXPECT_EQ(id.Sequence(seq.first, seq.second).Count(), 1);
    // Every other key is an empty matching key.
    for (const Key &key : {Key{0x0010, 0x0010}, Key{0x0010, 0x0020}, Key{0x0008, 0x0050}, Key{0x0040, 0x3001}}) {
        // Presence is checked apart from the text: an empty key asks the provider to return the
        // attribute, while one left out is not asked for.
        EXPECT_TRUE(id.Attributes().Exists(key.first, key.second));
        EXPECT_EQ(id.Attributes().Item(key.first, key.second).Text(), "");
    }
}

TEST(WorklistRowFromAnswer, CellsOfOneAnswer)
{
    // fill puts the attributes under test into an empty answer, and column names the one cell that
    // is compared.
    struct Case
    {
        const char *what;
        std::function<void(LibDataSet &)> fill;
        WorklistRow::Column column;
        QString expected;
    };
    const auto name = [](const char *n) { return [n](LibDataSet &a) { a.Attributes().Add(0x0010, 0x0010, n); }; };
    // Carries an accession number and a code value together to show which one reaches the
    // Accession cell. " XR123 " wins and is trimmed, while an empty code value leaves ACC1 in
    // place.
    const auto code = [](const char *value) {
        return [value](LibDataSet &a) {
            a.Attributes().Add(0x0008, 0x0050, "ACC1");
            LibDataSetList items;
            items.AddNew().Attributes().Add(0x0008, 0x0100, value);
            a.SetSequence(0x0032, 0x1064, items);
        };
    };
    // The returned lambda outlives this call, so it copies its captures. The copied pointer stays
    // valid because the callers pass string literals.
    const auto attribute = [](quint16 g, quint16 e, const char *v) {
        return [=](LibDataSet &a) { a.Attributes().Add(g, e, v); };
    };
    // Two scheduled steps, of which only the first may count: step("0715") must give 07:15:00 and
    // not 23:00:00.
    const auto step = [](const char *time) {
        return [time](LibDataSet &a) {
            LibDataSetList items;
            items.AddNew().Attributes().Add(0x0040, 0x0003, time);
            items.AddNew().Attributes().Add(0x0040, 0x0003, "230000");
            a.SetSequence(0x0040, 0x0100, items);
        };
    };
    // An apostrophe becomes an acute accent, and only the part of a name before "=" is used. A
    // birth date that does not exist, such as month 13 in 19991331, leaves the cell empty instead
    // of showing raw digits.
    const Case cases[] = {
        {"four components", name("Doe^John^Q^Dr"), WorklistRow::LastName, "Doe"},
        {"four components", name("Doe^John^Q^Dr"), WorklistRow::FirstName, "John"},
        {"four components", name("Doe^John^Q^Dr"), WorklistRow::MiddleName, "Q"},
        {"apostrophe", name("O'Neil^Ann"), WorklistRow::LastName, "O´Neil"},
        {"only a last name", name("Doe"), WorklistRow::FirstName, ""},
        {"ideographic form", name("Yamada^Tarou=YAMADA^TAROU"), WorklistRow::FirstName, "Tarou"},
        {"code value with blanks", code(" XR123 "), WorklistRow::Accession, "XR123"},
        {"empty code value", code(""), WorklistRow::Accession, "ACC1"},
        {"no code sequence", attribute(0x0008, 0x0050, "ACC2"), WorklistRow::Accession, "ACC2"},
        {"body part", attribute(0x0018, 0x0015, "CHEST"), WorklistRow::Bodypart, "CHEST"},
        {"institution", attribute(0x0008, 0x0080, "Tierklinik Nord"), WorklistRow::Institution, "Tierklinik Nord"},
        {"referring physician", attribute(0x0008, 0x0090, "O'Brien^Sean"), WorklistRow::ReferringPhysician,
         "O´Brien^Sean"},
        {"birth date", attribute(0x0010, 0x0030, "19991231"), WorklistRow::Birthdate, "31.12.1999"},
        {"birth date no date", attribute(0x0010, 0x0030, "19991331"), WorklistRow::Birthdate, ""},
        {"time of the first step", step("0715"), WorklistRow::Time, "07:15:00"},
        {"no scheduled step", attribute(0x0010, 0x0020, "P1"), WorklistRow::Time, ""},
        {"patient id", attribute(0x0010, 0x0020, "P1"), WorklistRow::PatientID, "P1"},
    };
    for (const Case &c : cases) {
        // A new data set for each case, so no attribute of an earlier case can fill a cell.
        LibDataSet answer;
        c.fill(answer);
        EXPECT_EQ(WorklistRowFromAnswer(answer).cells[size_t(c.column)], c.expected) << c.what;
    }
}

// The later appointment is added first, yet 08:30 must head the list. The two entries also differ
// in code value, birth date and referring physician, so filled and empty cells are both covered.
TEST_F(WorklistFormTest, DicomAnswersFillTheColumnsSortedByTime)
{
    WorklistProvider provider;
    WorklistEntryText doe = entry("Doe^John^Q^Dr", "P001", "101500");
    doe.codeValue = " XR123 ";
    doe.accession = "ACC001";
    doe.referringPhysician = "O'Brien^Sean";
    WorklistEntryText oneil = entry("O'Neil^Ann", "P002", "083000");
    oneil.accession = "ACC002";
    oneil.birthDate = "19701345"; // no date
    oneil.sex = "F";
    ASSERT_TRUE(provider.addEntry(doe.dump())) << provider.error().toStdString();
    ASSERT_TRUE(provider.addEntry(oneil.dump())) << provider.error().toStdString();
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    useProvider(provider);

    WorklistForm form;
    fill(form);
    ASSERT_EQ(form.RowCount(), 2);
    // Listed in the order of WorklistRow::Column. The first row shows ACC002 because it has no
    // code value; the second shows XR123 in place of its accession number ACC001. The invalid
    // birth date 19701345 gives an empty cell.
    const QStringList first{"08:30:00", "O´Neil", "Ann", "", "", "P002", "F", "ACC002", "", "", ""};
    const QStringList second{"10:15:00", "Doe", "John", "Q", "01.05.1970", "P001", "M", "XR123", "",
                             "O´Brien^Sean", ""};
    for (int c = 0; c < WorklistRow::ColumnCount; ++c) {
        EXPECT_EQ(form.RowAt(0).cells[size_t(c)], first[c]) << "column " << c + 1;
        EXPECT_EQ(form.RowAt(1).cells[size_t(c)], second[c]) << "column " << c + 1;
    }
    // The first row is selected without a click, which is why Apply works straight after filling.
    EXPECT_TRUE(form.lvWorklist->topLevelItem(0)->isSelected());
    EXPECT_TRUE(boxes.shown.empty());
    // Language texts on buttons and headers; the middle initial keeps its design caption.
    EXPECT_EQ(form.cmdApply->text(), "Apply");
    EXPECT_EQ(form.lvWorklist->headerItem()->text(3), "M.I.");
    EXPECT_EQ(form.lvWorklist->headerItem()->text(7), "Accession");
    // The DICOM tab shows the conversation with the provider.
    EXPECT_FALSE(form.DicomLog1->Lines().isEmpty());
}

TEST_F(WorklistFormTest, OnlyTodaysStepsOfThisStationAreListed)
{
    WorklistProvider provider;
    // The date column is an offset in days, and an empty text converts to 0, which is today. Each
    // of the last three entries misses the query by one key only, either the day or the station.
    const struct { const char *id, *date, *station; } entries[] = {
        {"TODAY", "", "PAXSCAN"}, {"YESTERDAY", "-1", "PAXSCAN"}, {"TOMORROW", "+1", "PAXSCAN"},
        {"OTHERROOM", "", "CTSCAN"}};
    for (const auto &e : entries) {
        WorklistEntryText t = entry("Test^" + QString(e.id), e.id, "090000");
        t.date = dayOffset(QString(e.date).toInt());
        t.stationAet = e.station;
        ASSERT_TRUE(provider.addEntry(t.dump()));
    }
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    useProvider(provider);
    WorklistForm form;
    fill(form);
    // Exactly one row may remain; an additional ID here names the key that was not applied.
    EXPECT_EQ(column(form, WorklistRow::PatientID), QStringList{"TODAY"});
}

TEST_F(WorklistFormTest, GdtAppointmentsWithoutDicomSource)
{
    // useProvider() is not called, so this test sets up no DICOM source and the rows come from the
    // GDT database alone.
    Settings().LocalGDTWorklist = 1;
    // Covers both time forms: a plain time, and a date with a time of which only 09:05:00 is
    // shown. The later appointment is listed first, so the expected order needs the sort.
    writeGdt({
        {"11:00:00", "O'Hara", "Kim", "1980-02-03", "G2", "F", QVariant(), QVariant()},
        {"2026-12-19 09:05:00", "Berg", "Rex", "1999-12-31", "G1", "M", "A-1", "Knee"},
    });
    WorklistForm form;
    fill(form);
    ASSERT_EQ(form.RowCount(), 2);
    EXPECT_EQ(column(form, WorklistRow::Time), (QStringList{"09:05:00", "11:00:00"}));
    // The apostrophe is replaced for this source too, just as for DICOM answers.
    EXPECT_EQ(column(form, WorklistRow::LastName), (QStringList{"Berg", "O´Hara"}));
    EXPECT_EQ(column(form, WorklistRow::Birthdate), (QStringList{"31.12.1999", "03.02.1980"}));
    EXPECT_EQ(column(form, WorklistRow::Accession), (QStringList{"A-1", ""}));
    EXPECT_EQ(column(form, WorklistRow::Bodypart), (QStringList{"Knee", ""}));
    // The view has no middle name, so the cell stays empty in each row.
    EXPECT_EQ(column(form, WorklistRow::MiddleName), (QStringList{"", ""}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(QFile::exists(WorklistForm::LogFilePath())) << "no log file without the worklist log option";
}

TEST_F(WorklistFormTest, BothSourcesGiveOneListSortedByTime)
{
    WorklistProvider provider;
    ASSERT_TRUE(provider.addEntry(entry("Dicom^Early", "D1", "070000").dump()));
    ASSERT_TRUE(provider.addEntry(entry("Dicom^Late", "D2", "120000").dump()));
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    useProvider(provider);
    Settings().LocalGDTWorklist = 1;
    // 09:30 lies between the two DICOM times. Merely appending one source to the other would give
    // D1, D2, G1 or G1, D1, D2 and fail.
    writeGdt({{"09:30:00", "Gdt", "Mid", "1990-01-01", "G1", "M", QVariant(), QVariant()}});
    WorklistForm form;
    fill(form);
    EXPECT_EQ(column(form, WorklistRow::PatientID), (QStringList{"D1", "G1", "D2"}));
}

TEST_F(WorklistFormTest, ApplyTakesTheRowOverAsTheCurrentPatient)
{
    WorklistProvider provider;
    WorklistEntryText doe = entry("Doe^John^Q", "P001", "101500");
    doe.codeValue = " XR123 ";
    doe.accession = "ACC001";
    ASSERT_TRUE(provider.addEntry(doe.dump()));
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    useProvider(provider);

    // Each of the eight fields gets an old value, so one that is not replaced shows up. Body part
    // and description are missing from the new entry and must become "Unknown" and empty.
    setRows({"Old", "OLD1", "Owner", "01.01.1950", "F", "ACC-OLD", "Skull", "old description"});
    CurrentStudy().StudyUID = "1.2.3";
    int studiesCleared = 0;
    // The second argument is a callback that the form runs on taking over a patient; the counter
    // shows that it ran exactly once.
    WorklistForm form(nullptr, [&] { ++studiesCleared; });
    QSignalSpy finished(&form, &QDialog::finished);
    fill(form);
    // Moved after showing, so that the position stored on closing is a known one.
    form.move(40, 50);
    form.cmdApply->click();

    // The accession field takes the trimmed code value XR123, as in the list, and not ACC001.
    EXPECT_EQ(rows(), (QStringList{"Doe", "P001", "John", "01.05.1970", "M", "XR123", "Unknown", ""}));
    EXPECT_EQ(studiesCleared, 1);
    EXPECT_EQ(CurrentStudy().StudyUID, "");
    EXPECT_TRUE(CurrentPatient().xrayReady());
    // The patient must also be stored in the database, and once only.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Patient WHERE PATID = ? AND LastName = ? AND FirstName = ?",
                    {"P001", "Doe", "John"}),
              1);
    ASSERT_EQ(finished.size(), 1);
    // The signal's argument is the dialog's result code.
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    const WindowSettings ws = GetWindowSettings("WorklistForm");
    // Stored positions and sizes are in fifteenths of a pixel, so 40 pixels are stored as 600.
    EXPECT_EQ(ws.Left, 40 * 15);
    EXPECT_EQ(ws.Top, 50 * 15);
    EXPECT_EQ(ws.Width, form.width() * 15);
}

TEST_F(WorklistFormTest, BirthDateGoesInInTheProgramsOwnDateForm)
{
    // A month-first locale together with 3 December: both numbers are valid months, so swapping
    // day and month would give 12 March instead of an error.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Settings().LocalGDTWorklist = 1;
    writeGdt({{"11:00:00", "Berg", "Rex", "1999-12-03", "G1", "M", QVariant(), QVariant()}});
    WorklistForm form;
    fill(form);
    form.cmdApply->click();
    EXPECT_EQ(PatientFields().text(PatientRows::Birthdate), DateText::toShortDate(QDate(1999, 12, 3)));
    // The text must also read back as the same day, since the field holds only text.
    EXPECT_TRUE(DateText::parse(PatientFields().text(PatientRows::Birthdate)) == QDate(1999, 12, 3));
}

TEST_F(WorklistFormTest, ProviderThatIsDownShowsTheErrorAndClosesTheWindow)
{
    Settings().WorklistRemoteAET = "WLPROVIDER";
    Settings().WorklistRemoteIP = "127.0.0.1";
    // A free port has no listener, so the connection is refused at once instead of running into a
    // timeout.
    Settings().WorklistRemotePort = QString::number(freePort());
    Settings().WorklistLocalAET = "PAXSCAN";
    // The second source does have an appointment, which shows that a failed DICOM query closes the
    // window even so.
    Settings().LocalGDTWorklist = 1;
    writeGdt({{"11:00:00", "Berg", "Rex", "1999-12-03", "G1", "M", QVariant(), QVariant()}});
    WorklistForm form;
    QSignalSpy finished(&form, &QDialog::finished);
    fill(form);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const auto &box = boxes.shown[0];
    // The box text is the error's description, a blank line and then message 22; the size check
    // below makes sure the description is not empty.
    EXPECT_TRUE(box.text.endsWith("\r\n\r\nCheck the connection.")) << box.text.toStdString();
    EXPECT_GT(box.text.size(), QString("\r\n\r\nCheck the connection.").size()) << "the error's description comes first";
    EXPECT_EQ(box.icon, MessageBoxes::Icon::Critical);
    EXPECT_EQ(box.title, "Tavorin");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(form.isVisible());
    // Nothing was entered in this test, so all eight fields must still be empty.
    EXPECT_EQ(rows(), QStringList(8, QString())) << "the current patient stays";
}

TEST_F(WorklistFormTest, NoEntriesKeepsTheWindowOpenAndApplyDoesNothing)
{
    WorklistProvider provider;
    WorklistEntryText other = entry("Test^Other", "X1", "090000");
    // The provider answers but has nothing for this station. That sets an empty result, which
    // keeps the window open, apart from a failed connection, which closes it.
    other.stationAet = "CTSCAN";
    ASSERT_TRUE(provider.addEntry(other.dump()));
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    useProvider(provider);
    setRows({"Old", "OLD1", "Owner", "01.01.1950", "F", "", "", ""});
    int studiesCleared = 0;
    WorklistForm form(nullptr, [&] { ++studiesCleared; });
    QSignalSpy finished(&form, &QDialog::finished);
    fill(form);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "No entries were found.");
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Information);
    EXPECT_TRUE(form.isVisible());
    // With no row there is nothing to take over, so the click may not close the window, run the
    // callback or touch the old patient.
    form.cmdApply->click();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(studiesCleared, 0);
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "OLD1");
}

TEST_F(WorklistFormTest, RefreshWithTheWorklistLogAppendsToTheSameFile)
{
    WorklistProvider provider;
    ASSERT_TRUE(provider.addEntry(entry("Doe^John", "P001", "101500").dump()));
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    useProvider(provider);
    Settings().WorklistDebug = 1;
    // Reads the file anew on each call, so the texts before and after a step can be compared. A
    // file that cannot be opened gives an empty text.
    const auto logText = [] {
        QFile f(WorklistForm::LogFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    };
    {
        // The inner block ends the form's life, so the query further down runs after the window
        // has closed its log.
        WorklistForm form;
        fill(form);
        const QString once = logText();
        EXPECT_TRUE(once.contains("P001")) << "the answer is in the log: " << once.toStdString();
        refresh(form);
        EXPECT_EQ(form.RowCount(), 1);
        const QString twice = logText();
        EXPECT_TRUE(twice.startsWith(once)) << "the file is appended to";
        // The prefix check alone would pass if nothing had been added. Twice as many matches show
        // that the second query was logged like the first.
        EXPECT_EQ(twice.count("P001"), 2 * once.count("P001"));
        form.cmdCancel->click();
    }
    // Closed: a further query of the program no longer reaches the file.
    const QString closed = logText();
    // A query that bypasses the form. Its one answer proves that it reached the provider, so an
    // unchanged log cannot be the result of a failed query. The empty modality and station keys
    // match any value.
    LibWorklistQuery query;
    query.Node = "127.0.0.1";
    query.Port = QString::number(provider.port());
    query.CalledAE = provider.aeTitle();
    query.CallingAE = "PAXSCAN";
    EXPECT_EQ(query.DoQuery(BuildWorklistIdentifier({"", "", "", QDate::currentDate()})).Count(), 1);
    EXPECT_EQ(logText(), closed);
}

TEST_F(WorklistFormTest, GdtDatabaseFaultsAreLoggedAndTheOtherAppointmentsStay)
{
    Settings().LocalGDTWorklist = 1;
    // No gdt folder exists at this point. The window logs the fault and goes on with an empty
    // list, and so shows the message for no entries.
    WorklistForm missing;
    fill(missing);
    EXPECT_EQ(missing.RowCount(), 0);
    // SQLite creates a missing file when it opens one for writing, so this check would catch a
    // plain open.
    EXPECT_FALSE(QFile::exists(folder->file("gdt/worklist.dat"))) << "reading makes no database file";
    EXPECT_TRUE(errorLog().contains("WorklistForm WLQueryLocal"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "No entries were found.");

    // The middle row has NULL as last name and birth date. It must stay in the list with empty
    // cells, and the rows around it must not be lost.
    writeGdt({
        {"08:00:00", "First", "A", "1990-01-01", "G1", "M", QVariant(), QVariant()},
        {"09:00:00", QVariant(), "B", QVariant(), "G2", "F", QVariant(), QVariant()},
        {"10:00:00", "Third", "C", "1990-01-03", "G3", "M", QVariant(), QVariant()},
    });
    // Drops the entry of the first window, so the checks below see only what the second one logs.
    QFile::remove(folder->file("Logs/Error.log"));
    WorklistForm nulls;
    fill(nulls);
    EXPECT_EQ(column(nulls, WorklistRow::PatientID), (QStringList{"G1", "G2", "G3"}));
    EXPECT_EQ(column(nulls, WorklistRow::LastName), (QStringList{"First", "", "Third"}));
    EXPECT_TRUE(errorLog().contains("LastName")) << errorLog().toStdString();
    EXPECT_TRUE(errorLog().contains("WorklistForm WLQueryLocal"));
}

TEST_F(WorklistFormTest, ColumnClickSortsAscendingEveryTime)
{
    Settings().LocalGDTWorklist = 1;
    // The lower-case name shows that case is ignored: sorting by character code would give Baker,
    // Cole, adams.
    writeGdt({
        {"08:00:00", "Cole", "A", "1990-01-01", "G1", "M", QVariant(), QVariant()},
        {"09:00:00", "adams", "B", "1990-01-02", "G2", "F", QVariant(), QVariant()},
        {"10:00:00", "Baker", "C", "1990-01-03", "G3", "M", QVariant(), QVariant()},
    });
    WorklistForm form;
    fill(form);
    const QStringList byName{"adams", "Baker", "Cole"};
    form.lvWorklist_ColumnClick(WorklistRow::LastName);
    EXPECT_EQ(column(form, WorklistRow::LastName), byName);
    form.lvWorklist_ColumnClick(WorklistRow::LastName);
    EXPECT_EQ(column(form, WorklistRow::LastName), byName) << "a second click does not reverse the order";
    // Emits the header's own signal instead of calling the handler, which also tests the
    // connection between them. By name the IDs were G2, G3, G1, so the expected order needs a new
    // sort.
    form.lvWorklist->header()->sectionClicked(WorklistRow::Time);
    EXPECT_EQ(column(form, WorklistRow::PatientID), (QStringList{"G1", "G2", "G3"}));
}

TEST_F(WorklistFormTest, StoredPositionIsUsedOnlyWithASize)
{
    // Left, top, width and height in fifteenths of a pixel: 150 and 300 give position 10, 20, and
    // 9000 by 6000 gives 600 by 400.
    SaveWindowSettings("WorklistForm", 150, 300, 9000, 6000);
    WorklistForm stored;
    EXPECT_EQ(stored.pos(), QPoint(10, 20));
    EXPECT_EQ(stored.size(), QSize(600, 400));

    // A width of 0 makes the whole record count as missing, so the valid position and height are
    // ignored too and the form opens at its design size of 800 by 467.
    SaveWindowSettings("WorklistForm", 150, 300, 0, 6000);
    WorklistForm centred;
    EXPECT_NE(centred.pos(), QPoint(10, 20));
    EXPECT_EQ(centred.size(), QSize(800, 467));
}

TEST_F(WorklistFormTest, CancelKeepsThePatientAndStoresThePosition)
{
    Settings().LocalGDTWorklist = 1;
    writeGdt({{"11:00:00", "Berg", "Rex", "1999-12-03", "G1", "M", QVariant(), QVariant()}});
    setRows({"Old", "OLD1", "Owner", "01.01.1950", "F", "", "", ""});
    // A study in progress has to survive Cancel, whereas Apply clears it.
    CurrentStudy().StudyUID = "1.2.3";
    WorklistForm form;
    fill(form);
    form.move(30, 45);
    form.cmdCancel->click();
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "OLD1");
    EXPECT_EQ(CurrentStudy().StudyUID, "1.2.3");
    // The position is stored on Cancel just as on Apply: 30 pixels become 450.
    EXPECT_EQ(GetWindowSettings("WorklistForm").Left, 30 * 15);
    EXPECT_FALSE(form.isVisible());
}
