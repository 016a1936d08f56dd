// Patient search by name pattern over 100,000 patients and 1,000,000 images.
// Usage: bench_patientnamesearch [defaultlocal.mdb]
// Builds a fresh local database from the template in a temporary program folder, fills it, then
// times the searches of the main window's search panel (patients mode and studies mode) and prints
// the median of several runs. Target: a name search answers in under 50 ms; searches that list a
// large share of all patients (one letter, leading wildcard, "*") are shown without a target.
#include "database/imagedatabase.h"
#include "database/patientsearch.h"
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// With ten images per patient on average, IDs run from 1000 to 100999.
constexpr int kPatients = 100000;
constexpr int kImages = 1000000;
constexpr double kTargetMs = 50.0;

// Joins two or three random parts and lowers all but the first letter: Mül, Ler and Bach become
// Müllerbach, a name searched for in main. The 30 parts give at most 27,900 different names, so
// many patients share one. Five parts start with B, hence the sixth of all patients that the
// one-letter search lists.
QString makeName(QRandomGenerator &rng)
{
    static const char *const parts[] = {"Mül", "Sch", "Ber", "Ger", "Hof", "Man", "Wag", "Ner", "Kel", "Ler", "Bau",
                                        "Mei", "Fis", "Cher", "Wolf", "Neu", "Bra", "Un", "Kra", "Use", "Stein", "Bach",
                                        "Born", "Feld", "Lin", "Den", "Ott", "Hau", "Sen", "Ror"};
    const int n = 2 + int(rng.bounded(2));
    QString s;
    for (int i = 0; i < n; ++i)
        s += QString::fromUtf8(parts[rng.bounded(int(std::size(parts)))]);
    return s.left(1) + s.mid(1).toLower();
}

// Fills both tables and returns false at the first failed insert or index, before the commit. The
// connection is passed by value, but a QSqlDatabase is only a handle, so the work reaches the
// caller's database.
bool fill(QSqlDatabase db)
{
    // The indexes are built once after the rows are in (same schema, faster to build).
    QStringList indexes;
    {
        QSqlQuery q(db);
        // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text and cannot
        // be dropped, so the condition leaves them out here and in the second query.
        q.exec("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
        while (q.next())
            indexes << q.value(0).toString();
        QSqlQuery drop(db);
        drop.exec("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
        // The names are read to the end before the first drop, because SQLite refuses to drop an
        // index while a SELECT on the same connection is still stepping.
        QStringList names;
        while (drop.next())
            names << drop.value(0).toString();
        for (const QString &n : names)
            QSqlQuery(db).exec("DROP INDEX " + n);
    }
    // The fixed seed gives the same rows on every run, so figures stay comparable. All random
    // values come from this one sequence; an extra draw anywhere changes every later row.
    QRandomGenerator rng(20240615);
    static const char *const pets[] = {"Rex", "Bella", "Max", "Luna", "Kitty", "Bello", "Fips", "Susi", "Blacky", "Mia"};
    // Position i holds the names of the patient with ID 1000 + i, so that the image rows can
    // repeat them without a query.
    std::vector<std::pair<QString, QString>> patients;
    patients.reserve(kPatients);
    // One transaction spans the inserts and the index rebuild. Without it SQLite would commit each
    // of the 1.1 million inserts separately, which is far slower.
    db.transaction();
    QSqlQuery p(db);
    p.prepare("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < kPatients; ++i) {
        const QString last = makeName(rng), first = QString::fromLatin1(pets[rng.bounded(10)]);
        p.bindValue(0, QString::number(1000 + i));
        p.bindValue(1, last);
        p.bindValue(2, first);
        p.bindValue(3, QDate(2005, 1, 1).addDays(rng.bounded(6000)).toString(Qt::ISODate));
        p.bindValue(4, QString::fromLatin1(i % 2 ? "M" : "F"));
        if (!p.exec()) {
            std::fprintf(stderr, "patient insert failed: %s\n", qPrintable(p.lastError().text()));
            return false;
        }
        patients.emplace_back(last, first);
    }
    // The images carry their patient's key as AddImages2Database finds it (IDs are unique here).
    QSqlQuery im(db);
    im.prepare("INSERT INTO Images (FKeyPatID1, Accessionnumber, Bodypart, InstanceUID, StudyDate, ImageTime, "
               "PatientLastName, PatientFirstName, PatientKey) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QDate first(2015, 1, 1);
    for (int k = 0; k < kImages; ++k) {
        // Patients are drawn at random, so the number of images varies from one to the next around
        // the average of ten.
        const int i = int(rng.bounded(kPatients));
        im.bindValue(0, QString::number(1000 + i));
        im.bindValue(1, QStringLiteral("000000000|000"));
        im.bindValue(2, QStringLiteral("Thorax"));
        im.bindValue(3, QStringLiteral("1.2.276.0.7230010.3.1.4.%1").arg(k));
        im.bindValue(4, first.addDays(rng.bounded(3650)).toString(Qt::ISODate));
        // The minute is padded to two digits: k = 65 gives 10:05:00.
        im.bindValue(5, QStringLiteral("10:%1:00").arg(k % 60, 2, 10, QLatin1Char('0')));
        im.bindValue(6, patients[i].first);
        im.bindValue(7, patients[i].second);
        // Relies on the Patient table being empty at the start and its keys counting up from 1 in
        // insert order, so that the patient at position 0 has key 1.
        im.bindValue(8, i + 1);
        if (!im.exec()) {
            std::fprintf(stderr, "image insert failed: %s\n", qPrintable(im.lastError().text()));
            return false;
        }
    }
    for (const QString &sql : indexes) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            std::fprintf(stderr, "index failed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return db.commit();
}

struct Figure
{
    double medianMs;
    qsizetype rows;
};

// Times the complete search, including the building of its result, and returns the median with the
// row count of the last run. Seven runs give the fourth smallest time; an even number would give
// the upper of the two middle ones. runs must be at least 1, as the median is read from the list
// without a check.
Figure timeSearch(PatientSearch::Mode mode, const QString &nameBox, int runs = 7)
{
    std::vector<double> ms;
    qsizetype rows = -1;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        QString error;
        const auto result = PatientSearch::Run(mode, nameBox, QString(), 0, QDate::currentDate(), &error);
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (!result) {
            std::fprintf(stderr, "search failed: %s\n", qPrintable(error));
            // A negative median marks a failed search, which main must not mistake for a very fast
            // one.
            return {-1, -1};
        }
        rows = result->size();
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], rows};
}

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before applicationDirPath is called for the default template path.
    QCoreApplication app(argc, argv);
    // Dates are shown as a German installation shows them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString templ = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QCoreApplication::applicationDirPath() + "/../program/defaultlocal.mdb";
    QTemporaryDir dir;
    // Both variables are set before the first database call, so that the database is created and
    // filled in the temporary folder, which is deleted when dir goes out of scope.
    qputenv("XRAY_PROGRAM_DIR", dir.path().toUtf8());
    qputenv("XRAY_SETTINGS_DIR", dir.path().toUtf8());
    if (!QFile::copy(templ, dir.path() + "/defaultlocal.mdb")) {
        std::fprintf(stderr, "cannot copy the template %s\n", qPrintable(templ));
        return 2;
    }
    if (!CreateLocalDatabase() || !ImageDatabase::instance().open()) {
        std::fprintf(stderr, "cannot open the local database\n");
        return 2;
    }
    QElapsedTimer fillTimer;
    fillTimer.start();
    // Exit code 2 stands for a failed setup, 1 for a missed target.
    if (!fill(ImageDatabase::instance().connection()))
        return 2;
    std::printf("filled %d patients and %d images in %.1f s\n", kPatients, kImages, fillTimer.elapsed() / 1000.0);

    struct Case { const char *label; PatientSearch::Mode mode; const char *box; bool target; };
    const Case cases[] = {
        {"patients, name typed in full", PatientSearch::Mode::Patients, "Müllerbach", true},
        {"patients, first letters", PatientSearch::Mode::Patients, "Sch", true},
        // Broad searches list a large share of all patients; their time grows with the rows listed.
        {"patients, one letter (a sixth of all patients)", PatientSearch::Mode::Patients, "B", false},
        {"patients, wildcard inside", PatientSearch::Mode::Patients, "Sch*stein", true},
        {"patients, no match", PatientSearch::Mode::Patients, "Xyz", true},
        {"studies, first letters", PatientSearch::Mode::Studies, "Schber", true},
        {"studies, name typed in full", PatientSearch::Mode::Studies, "Müllerbach", true},
        {"patients, leading wildcard (scans all names)", PatientSearch::Mode::Patients, "*stein", false},
        {"patients, every patient", PatientSearch::Mode::Patients, "*", false},
    };
    bool ok = true;
    std::printf("%-48s %10s %8s\n", "search", "median ms", "rows");
    for (const Case &c : cases) {
        const Figure f = timeSearch(c.mode, QString::fromUtf8(c.box));
        // The lower bound catches the -1 of a failed search, which would otherwise count as under
        // 50 ms. A search without a target never changes the exit code, even when it fails.
        const bool pass = f.medianMs >= 0 && f.medianMs < kTargetMs;
        if (c.target && !pass)
            ok = false;
        std::printf("%-48s %10.2f %8lld %s\n", c.label, f.medianMs, static_cast<long long>(f.rows),
                    c.target ? (pass ? "(target < 50 ms: met)" : "(target < 50 ms: MISSED)") : "(no target)");
    }
    // The same one-letter statement read without building list rows: what the database costs.
    {
        // The statement is built once, outside the timing. The loop below measures only opening it
        // and stepping through its rows, so the gap to the one-letter search above is mostly the
        // cost of building the list.
        const auto q = PatientSearch::BuildSearch(PatientSearch::Mode::Patients, PatientSearch::LikePattern("B"), QString(), 0,
                                                  QDate::currentDate());
        std::vector<double> ms;
        qsizetype rows = 0;
        for (int r = 0; r < 7; ++r) {
            QElapsedTimer t;
            t.start();
            auto rs = OpenImageDatabaseRecordset(q.statement, q.values);
            rows = 0;
            // A recordset that could not be opened ends the loop at once and shows as 0 rows.
            while (rs && rs->next())
                ++rows;
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-48s %10.2f %8lld (no target)\n", "statement only, one letter", ms[ms.size() / 2],
                    static_cast<long long>(rows));
    }
    // Closes the database while its folder still exists; dir removes the folder only when main
    // returns.
    ImageDatabase::instance().shutdown();
    std::printf("%s\n", ok ? "name searches within target" : "name searches MISSED the target");
    return ok ? 0 : 1;
}
