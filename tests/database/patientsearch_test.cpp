/*
 * Checks the path from the search boxes to the stored image files: box text becomes a LIKE
 * pattern, a period number becomes a date range, both select the rows of the panel's list, and a
 * double-click there opens one patient's images. The search cases run on a small database filled
 * anew for each test. The image list cases add small files and a strip that records calls, so that
 * files, rows and previews can be compared after opening or deleting. Strip and message boxes are
 * reached through global pointers, which are cleared before the objects behind them go.
 */
#include "app/mainform.h"
#include "app/mainformcaptions.h"
#include "platform/dicomviewer.h"
#include "platform/settingsstore.h"
#include "viewer/viewertools.h"
#include <QLabel>
#include "core/settings.h"
#include "database/imagedatabase.h"
#include "database/imagesform.h"
#include "database/messageboxes.h"
#include "database/patientsearch.h"
#include "database/patientsearchpanel.h"
#include "database/studystrip.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace PatientSearch;

namespace {

// A fixed day keeps the period cases independent of the clock. 23 days before it is 15 February,
// Keller's study date.
const QDate kToday(2026, 3, 10);
// The images the fixture gives Müller, newest first.
const QStringList kMuellersImages{"uid.1.1", "uid.1.2", "uid.1.3", "uid.1.4"};

// A program folder with a local database of a few patients and images.
class SearchFixture : public ::testing::Test
{
protected:
    // The ids 1, 11, 110, 1100 and 211 share digits, so a prefix match, a match anywhere and an
    // exact match give different results. The dates lie on both sides of the period limits: 3
    // March is still inside period 3, 2 March no longer.
    void SetUp() override
    {
        ASSERT_TRUE(CreateLocalDatabase());
        ASSERT_TRUE(ImageDatabase::instance().open());
        patient("1", "Müller", "Rex", "2019-04-01", "M");
        patient("11", "Keller", "Mia", "2018-01-02", "F");
        patient("110", "Amüller", "Bello", "", "M");
        patient("1100", "Weiß", "Kitty", "2020-07-07", "F");
        patient("211", "100% Fit_", "Max", "", "M");
        patient("9", "Zander", "Nobody", "", "F");       // no images
        image("1", "Müller", "Rex", "uid.1.1", "2026-03-10", "09:00:00");
        image("1", "Müller", "Rex", "uid.1.2", "2026-03-09", "10:00:00");
        image("1", "Müller", "Rex", "uid.1.3", "2026-03-03", "11:00:00");
        image("1", "Müller", "Rex", "uid.1.4", "2026-03-02", "12:00:00");
        image("11", "Keller", "Mia", "uid.11.1", "2026-02-15", "08:00:00");
        image("1100", "Weiß", "Kitty", "uid.1100.1", "2026-03-10", "07:00:00");
        image("211", "100% Fit_", "Max", "uid.211.1", "2026-03-10", "07:30:00");
    }
    // The database is closed while the folder member still exists, since members are destroyed
    // only after TearDown.
    void TearDown() override { ImageDatabase::instance().shutdown(); }

    // A failed ASSERT leaves this helper, not its caller, so the SQL text is printed to tell which
    // insert went wrong.
    static void exec(const QString &sql, const QVariantList &values)
    {
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.prepare(sql));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        ASSERT_TRUE(q.exec()) << qPrintable(sql);
    }
    static void patient(const QString &id, const QString &last, const QString &first, const QString &birth, const QString &sex)
    {
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES (?,?,?,?,?)", {id, last, first, birth, sex});
    }
    static void image(const QString &id, const QString &last, const QString &first, const QString &uid,
                      const QString &date, const QString &time)
    {
        exec("INSERT INTO Images (FKeyPatID1, Bodypart, InstanceUID, StudyDate, ImageTime, Archived, PatientLastName, PatientFirstName)"
             " VALUES (?,?,?,?,?,0,?,?)", {id, "Thorax", uid, date, time, last, first});
    }
    // An image list of Müller's images (patient 1), as a double-click on his row opens it.
    static ImagesForm *muellersImageList()
    {
        // Without a parent the form belongs to the caller, who has to delete it.
        auto *form = new ImagesForm(nullptr);
        form->setImageListQuery(BuildImageList(Mode::Patients, "1", "Müller", "Rex", QString()));
        return form;
    }
    static QStringList names(const QList<Row> &rows)
    {
        QStringList out;
        // Gives "Müller/1" for a row without a stored date and "Müller/1/2026-03-10" with one, so
        // one kind of list serves both modes.
        for (const Row &r : rows)
            out << r.lastName + "/" + r.id + (r.storedDate.isEmpty() ? QString() : "/" + r.storedDate);
        return out;
    }

    TempProgramFolder folder;
};

} // namespace

TEST(PatientSearchPattern, StarIsTheOnlyWildcard)
{
    // A pattern gets a closing % unless the box already ends with a star, and an empty box stays
    // empty. The characters %, _ and backslash are escaped to match themselves: "100%" becomes
    // 100\%%, where the last % is the added wildcard.
    struct Case { QString box, pattern; } cases[] = {
        {"Mü", "Mü%"}, {"*ller", "%ller%"}, {"Mü*", "Mü%"}, {"", ""}, {"*", "%"},
        {"100%", "100\\%%"}, {"a_b", "a\\_b%"}, {"O'Brien", "O'Brien%"}, {"back\\slash", "back\\\\slash%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LikePattern(c.box), c.pattern) << qPrintable(c.box);
}

TEST(PatientSearchPattern, PeriodsCountWholeDaysInclusive)
{
    EXPECT_FALSE(PeriodRange(0, kToday));
    EXPECT_FALSE(PeriodRange(-1, kToday));
    EXPECT_EQ(PeriodRange(1, kToday), std::make_pair(kToday, kToday));
    // Period 2 is the day before alone, without today, whereas periods 3 and 4 run up to and
    // including today.
    EXPECT_EQ(PeriodRange(2, kToday), std::make_pair(QDate(2026, 3, 9), QDate(2026, 3, 9)));
    EXPECT_EQ(PeriodRange(3, kToday), std::make_pair(QDate(2026, 3, 3), kToday)); // eight calendar days
    EXPECT_EQ(PeriodRange(4, kToday), std::make_pair(QDate(2026, 2, 15), kToday)); // 23 days back
}

TEST_F(SearchFixture, PatternsAndModes)
{
    // Without a leading star the name is matched from its start, so "Mü" passes over Amüller. The
    // id is too: "11" finds 11, 110 and 1100 but not 211. Patients mode also lists Zander, who has
    // no images; Studies mode finds nothing there. Period 4 still includes Keller, whose study
    // lies on its first day.
    struct Case { Mode mode; QString name, id; int period; QStringList expected; } cases[] = {
        {Mode::Patients, "", "", 0, {"100% Fit_/211", "Amüller/110", "Keller/11", "Müller/1", "Weiß/1100", "Zander/9"}},
        {Mode::Patients, "Mü", "", 0, {"Müller/1"}},
        {Mode::Patients, "*ller", "", 0, {"Amüller/110", "Keller/11", "Müller/1"}},
        {Mode::Patients, "Mü*", "", 0, {"Müller/1"}},
        // Letters beyond ASCII fold too.
        {Mode::Patients, "MÜ", "", 0, {"Müller/1"}},
        {Mode::Patients, "*ÜLLER", "", 0, {"Amüller/110", "Müller/1"}},
        {Mode::Patients, "WEIß", "", 0, {"Weiß/1100"}},
        {Mode::Studies, "MÜLLER", "", 1, {"Müller/1/2026-03-10"}},
        {Mode::Patients, "*", "11", 0, {"Amüller/110", "Keller/11", "Weiß/1100"}},
        {Mode::Patients, "100%", "", 0, {"100% Fit_/211"}},
        {Mode::Patients, "*_", "", 0, {"100% Fit_/211"}},   // "_" is no wildcard
        {Mode::Patients, "*'", "", 0, {}},
        {Mode::Patients, "Mü", "", 3, {"Müller/1"}},         // the period plays no part
        {Mode::Studies, "Müller", "", 0, {"Müller/1/2026-03-10", "Müller/1/2026-03-09", "Müller/1/2026-03-03", "Müller/1/2026-03-02"}},
        {Mode::Studies, "Müller", "", 1, {"Müller/1/2026-03-10"}},
        {Mode::Studies, "Müller", "", 2, {"Müller/1/2026-03-09"}},
        {Mode::Studies, "Müller", "", 3, {"Müller/1/2026-03-10", "Müller/1/2026-03-09", "Müller/1/2026-03-03"}},
        {Mode::Studies, "*", "", 4, {"100% Fit_/211/2026-03-10", "Keller/11/2026-02-15", "Müller/1/2026-03-10",
                                     "Müller/1/2026-03-09", "Müller/1/2026-03-03", "Müller/1/2026-03-02", "Weiß/1100/2026-03-10"}},
        {Mode::Studies, "Zander", "", 0, {}},
    };
    for (const Case &c : cases) {
        QString error;
        const auto rows = PatientSearch::Run(c.mode, c.name, c.id, c.period, kToday, &error);
        ASSERT_TRUE(rows) << qPrintable(error);
        QStringList got = names(*rows);
        if (c.mode == Mode::Studies) { // order within one patient is not fixed
            std::sort(got.begin(), got.end());
            QStringList want = c.expected;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << qPrintable(c.name) << " period " << c.period;
        } else {
            QStringList want = c.expected;
            // The date part is cut off, as patients are compared by name and id alone. Neither
            // list is sorted here, so the order by last name is checked too.
            for (QString &w : got) w = w.section('/', 0, 1);
            EXPECT_EQ(got, want) << qPrintable(c.name) << " id " << qPrintable(c.id);
        }
    }
}

TEST_F(SearchFixture, RowTagKeepsStoredBirthDateAndSex)
{
    const auto rows = PatientSearch::Run(Mode::Patients, "Müller", "", 0, kToday, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first().tag, "2019-04-01|M");
    EXPECT_FALSE(rows->first().column4.isEmpty());
}

namespace {

// Plays the thumbnail strip and records what the image list asks of it. Indexes count from 1:
// entry 0 is part of entryCount but not visible, entries[0] answers to index 1, and 0 from the
// search means not found.
class RecordingStrip : public StudyStrip
{
public:
    QStringList opened, removedFiles;
    // The flag as it was at each opening, since it is off again by the time a test can look.
    QList<bool> multiWhileOpening;
    bool multi = false;
    QStringList entries; // file paths of visible entries, index 1..
    int clicked = -1;
    int entryCount() const override { return int(entries.size()) + 1; }
    bool entryVisible(int index) const override { return index >= 1 && index <= entries.size(); }
    QString entryPath(int index) const override { return entries.value(index - 1); }
    void CreateThumbnailImage(const QString &path) override { opened << path; multiWhileOpening << multi; }
    // Compares whole file names without regard to case, so xuid.1.1.dcm does not answer to
    // uid.1.1.dcm.
    int findEntryByFileName(const QString &fileName) const override
    {
        for (int i = 0; i < entries.size(); ++i)
            if (QFileInfo(entries[i]).fileName().compare(fileName, Qt::CaseInsensitive) == 0)
                return i + 1;
        return 0;
    }
    void setClickedPreviewIndex(int index) override { clicked = index; }
    // Works on the entry set by setClickedPreviewIndex, which has to be called first with the
    // index of a visible entry. The path is recorded before the removal shifts the later entries
    // down.
    void PreviewPopupDelete_Click() override { removedFiles << entries.value(clicked - 1); entries.removeAt(clicked - 1); }
    void setMultiOpenInProgress(bool on) override { multi = on; }
};

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// The image list's cases: the stored settings loaded (the image store among them) and message
// boxes answered by boxes.
class ImageListFixture : public SearchFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SearchFixture::SetUp());
        LoadSettings();
        store = Settings().ImageStorageDir;
        MessageBoxes::setStandIn(&boxes);
    }
    void TearDown() override
    {
        // boxes is a member of this fixture, so the global pointer to it is cleared before it is
        // destroyed.
        MessageBoxes::setStandIn(nullptr);
        SearchFixture::TearDown();
    }

    // Tests append file names directly, so the setting has to end with a separator.
    QString store;
    AnsweringBoxes boxes{MessageBoxes::Answer::Yes};
};

int imageRows(const QString &uid)
{
    QSqlQuery q(ImageDatabase::instance().connection());
    q.prepare("SELECT COUNT(*) FROM Images WHERE InstanceUID = ?");
    q.bindValue(0, uid);
    q.exec();
    q.next();
    return q.value(0).toInt();
}

} // namespace

TEST_F(SearchFixture, PanelSearchTitlesSortAndImageList)
{
    MainForm form;
    PatientSearchPanel &panel = *form.searchPanel;
    form.optSearchBy[1]->setChecked(true);
    form.txtSearch[0]->setText("Nobody-here");
    panel.cmdSearch_Click();
    EXPECT_EQ(form.lvDatabase->topLevelItemCount(), 0);
    EXPECT_EQ(form.lvDatabase->headerItem()->text(3), "Exam.Date"); // no rows: the fixed title stays

    form.optSearchBy[0]->setChecked(true);
    form.txtSearch[0]->clear();
    panel.cmdSearch_Click();
    // An empty name box is filled with a star, and the search then lists the six patients, Zander
    // without images among them.
    EXPECT_EQ(form.txtSearch[0]->text(), "*");
    ASSERT_EQ(form.lvDatabase->topLevelItemCount(), 6);
    auto ids = [&] {
        QStringList out;
        for (int i = 0; i < form.lvDatabase->topLevelItemCount(); ++i)
            out << form.lvDatabase->topLevelItem(i)->text(0);
        return out;
    };
    panel.lvDatabase_ColumnClick(0); // first click reverses the list's order: descending
    EXPECT_EQ(ids(), QStringList({"1100", "211", "110", "11", "9", "1"}));
    panel.lvDatabase_ColumnClick(0);
    // Text order would put 9 last, behind 211.
    EXPECT_EQ(ids(), QStringList({"1", "9", "11", "110", "211", "1100"})); // numbers, not text

    // Double-click on Müller opens his images, newest first.
    QTreeWidgetItem *mueller = form.lvDatabase->findItems("Müller", Qt::MatchExactly, 1).value(0);
    ASSERT_TRUE(mueller);
    // The handler is called directly and no mouse event picks a row, so the row is made current
    // and selected first.
    form.lvDatabase->setCurrentItem(mueller);
    mueller->setSelected(true);
    panel.lvDatabase_DblClick();
    ImagesForm *images = ImagesForm::existing();
    ASSERT_TRUE(images);
    EXPECT_EQ(images->windowTitle(), "Müller, Rex - 1");
    ASSERT_EQ(images->lvImgList->rowCount(), 4);
    EXPECT_EQ(images->lvImgList->item(0, ImagesForm::Column5)->text(), "uid.1.1");
    EXPECT_EQ(images->lvImgList->item(3, ImagesForm::Column5)->text(), "uid.1.4");
    images->close();
    // No event loop runs here, so deletions posted with deleteLater would stay pending; this
    // carries them out before the database is shut down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ImageListFixture, ImageListOpensAndDeletesFilesWithTheirRows)
{
    // The current strip is a global pointer to this local object, so it is reset at the end of the
    // test.
    RecordingStrip strip;
    StudyStrip::setCurrent(&strip);

    for (const QString uid : {"uid.1.1", "uid.1.2", "uid.1.3"}) {
        touch(store + uid + ".dcm");
        touch(store + uid + ".jpg");
    }
    QFile::remove(store + "uid.1.4.dcm");
    touch(folder.file("Export/uid.1.4.dcm")); // only the working copy is left
    // One entry belongs to uid.1.2. The other has a name that ends in uid.1.1.dcm and would go
    // with that image if only the end of the name were compared.
    strip.entries = {store + "uid.1.2.dcm", store + "xuid.1.1.dcm"};

    ImagesForm *form = muellersImageList();
    ASSERT_EQ(form->lvImgList->rowCount(), 4);

    // Open three rows: the flag is on while they open; the working copy comes home first.
    form->lvImgList->selectRow(0);
    // In this mode selectRow adds a row instead of replacing the selection, so rows 0, 1 and 3 are
    // opened together.
    form->lvImgList->setSelectionMode(QAbstractItemView::MultiSelection);
    form->lvImgList->selectRow(1);
    form->lvImgList->selectRow(3);
    form->cmdOpen_Click();
    // The strip is given paths in the store, also for uid.1.4, whose file lay in Export until now.
    EXPECT_EQ(strip.opened, QStringList({store + "uid.1.1.dcm", store + "uid.1.2.dcm", store + "uid.1.4.dcm"}));
    EXPECT_EQ(strip.multiWhileOpening, QList<bool>({true, true, true}));
    EXPECT_FALSE(strip.multi);
    EXPECT_TRUE(QFile::exists(store + "uid.1.4.dcm"));
    EXPECT_FALSE(QFile::exists(folder.file("Export/uid.1.4.dcm")));

    // A file that cannot be deleted keeps its row; the others go with file, preview and row.
    QFile::remove(store + "uid.1.3.dcm");
    // A folder that is not empty takes the name of the image file. Removing it as a file fails
    // whatever the permissions, so the case holds for root as well.
    QDir().mkpath(store + "uid.1.3.dcm/blocker");
    touch(store + "uid.1.3.dcm/blocker/x");
    QFile::setPermissions(store + "uid.1.1.jpg", QFileDevice::ReadOwner); // read-only preview
    form->lvImgList->selectAll();
    boxes.answer = MessageBoxes::Answer::No;
    form->Form_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(form->lvImgList->rowCount(), 4); // No changes nothing
    boxes.answer = MessageBoxes::Answer::Yes;
    form->Form_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    ASSERT_EQ(form->lvImgList->rowCount(), 1);
    EXPECT_EQ(form->lvImgList->item(0, ImagesForm::Column5)->text(), "uid.1.3");
    EXPECT_EQ(imageRows("uid.1.3"), 1);
    for (const QString uid : {"uid.1.1", "uid.1.2", "uid.1.4"}) {
        EXPECT_EQ(imageRows(uid), 0) << qPrintable(uid);
        EXPECT_FALSE(QFile::exists(store + uid + ".dcm")) << qPrintable(uid);
        EXPECT_FALSE(QFile::exists(store + uid + ".jpg")) << qPrintable(uid);
    }
    // Only the strip entry of that very file went, found by its whole file name.
    EXPECT_EQ(strip.removedFiles, QStringList({store + "uid.1.2.dcm"}));
    EXPECT_EQ(strip.entries, QStringList({store + "xuid.1.1.dcm"}));
    EXPECT_FALSE(boxes.texts.last().isEmpty()); // the failure was shown
    // The patient stays searchable.
    EXPECT_TRUE(PatientSearch::Run(Mode::Patients, "Müller", "", 0, kToday, nullptr)->size() == 1);

    delete form;
    StudyStrip::setCurrent(nullptr);
}

TEST_F(ImageListFixture, ImageListDeletesNoFileWhenTheDatabaseCannotBeOpened)
{
    for (const QString &uid : kMuellersImages)
        touch(store + uid + ".dcm");
    ImagesForm *form = muellersImageList();
    ASSERT_EQ(form->lvImgList->rowCount(), 4);
    // The database goes away while the list is open.
    ImageDatabase::instance().shutdown();
    const QString db = ImageDatabase::filePath();
    // With the connection shut down and the file renamed, the deletion can neither use nor reopen
    // the database.
    ASSERT_TRUE(QFile::rename(db, db + ".away"));
    form->lvImgList->selectAll();
    // boxes still answers Yes from its construction, so what stops the deletion is the database
    // and not the question.
    form->Form_KeyDown(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(form->lvImgList->rowCount(), 4);
    // The files have to outlast a failure to remove their rows, or the rows would name images that
    // no longer exist.
    for (const QString &uid : kMuellersImages)
        EXPECT_TRUE(QFile::exists(store + uid + ".dcm")) << qPrintable(uid);
    EXPECT_FALSE(boxes.texts.last().isEmpty()) << "the failure is shown";
    ASSERT_TRUE(QFile::rename(db + ".away", db));
    ASSERT_TRUE(ImageDatabase::instance().open());
    for (const QString &uid : kMuellersImages)
        EXPECT_EQ(imageRows(uid), 1) << qPrintable(uid);
    delete form;
}

TEST_F(ImageListFixture, ImageListKeysActInTheWholeWindow)
{
    for (const QString &uid : kMuellersImages)
        touch(store + uid + ".dcm");
    ImagesForm *form = muellersImageList();
    ASSERT_EQ(form->lvImgList->rowCount(), 4);
    // Ctrl+A and Del with a button holding the focus, as with the grid.
    for (QWidget *target : std::initializer_list<QWidget *>{form->cmdOpen, form->cmdClose, form->lvImgList}) {
        SCOPED_TRACE(target->objectName().toStdString());
        form->lvImgList->clearSelection();
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(form->lvImgList->selectionModel()->selectedRows().size(), form->lvImgList->rowCount());
    }
    boxes.answer = MessageBoxes::Answer::No;
    boxes.texts.clear();
    QTest::keyClick(form->cmdClose, Qt::Key_Delete);
    EXPECT_EQ(boxes.texts.size(), 1); // asked
    EXPECT_EQ(form->lvImgList->rowCount(), 4);
    boxes.answer = MessageBoxes::Answer::Yes;
    QTest::keyClick(form->cmdOpen, Qt::Key_Delete);
    EXPECT_EQ(form->lvImgList->rowCount(), 0);
    delete form;
}

TEST_F(SearchFixture, StoredModeAndViewerDefaultsApplyAtStart)
{
    for (const int byPatient : {1, 0}) {
        // The setting is changed before the form is built, and each pass has a form of its own, so
        // no control carries its state over.
        Settings().SearchByPatient = qint16(byPatient);
        MainForm form;
        InitFormControls(form);
        // isHidden tells whether the widget itself was hidden. isVisible would be false in both
        // passes, because this test does not show the main form.
        EXPECT_EQ(form.cboPeriod->isHidden(), byPatient == 1) << byPatient;
        EXPECT_EQ(form.lblPeriod->isHidden(), byPatient == 1) << byPatient;
        EXPECT_EQ(GetSetting("PaxScan", "Query", "SearchByPatient"), QString::number(byPatient));
        EXPECT_EQ(ViewerTools::GetViewer(), form.DV[0]);
        EXPECT_EQ(ViewerLabels::LabelLineWidth(), 1);
        EXPECT_TRUE(ViewerLabels::LabelOption());
    }
}
