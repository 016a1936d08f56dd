/*
 * Compares the captions that InitFormControls puts on the main window with texts read straight
 * from the language database file. The expected texts come through Texts, which has its own SQLite
 * connection, so the program's lookup is not checked against itself. A test first sets Settings(),
 * then builds a MainForm, stops its timer and calls InitFormControls; only then are the widgets
 * read. Besides the three languages, the tests cover the search mode, NULL and missing texts, and
 * a folder without the database. Settings and the database path are shared by the whole process
 * and are put back after each test.
 */
#include "core/language.h"
#include "core/languagekeys.h"
#include "app/mainform.h"
#include "app/mainformcaptions.h"
#include "database/patientlistview.h"
#include "core/settings.h"
#include "database/patientrows.h"
#include "tests/support/testenv.h"
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

// Indexed by the value of Settings().Language: 0 German, 1 English, 2 Swedish. A changed order
// would compare the window with another language.
const char *const kColumns[] = {"DeutschValue", "EnglishValue", "SvenskaValue"};

// Texts read straight from a language database file, to compare the window with.
class Texts
{
public:
    explicit Texts(const QString &path)
    {
        // The connection has a name of its own, apart from Qt's default connection. Adding the
        // same name again replaces the earlier connection, so only one Texts may exist at a time.
        m_db = QSqlDatabase::addDatabase("QSQLITE", "expected");
        m_db.setDatabaseName(path);
        m_db.open();
    }
    ~Texts()
    {
        m_db.close();
        // The member has to let go of the connection before removeDatabase, which otherwise warns
        // that the connection is still in use.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase("expected");
    }
    // Column and table names cannot be bound as SQL parameters, so they are put into the
    // statement, while the key is bound. A failed query, a missing row and a NULL all come back as
    // an empty string.
    QString get(const char *table, const QString &key, int language)
    {
        QSqlQuery q(m_db);
        q.prepare(QString("SELECT %1 FROM %2 WHERE ComponentName = ?").arg(kColumns[language], table));
        q.addBindValue(key);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }
    bool exec(const QString &statement)
    {
        QSqlQuery q(m_db);
        return q.exec(statement);
    }

private:
    QSqlDatabase m_db;
};

class MainFormCaptions : public ::testing::Test
{
protected:
    // Runs after the test body, also when an assertion ended it early, so language, search mode
    // and database path do not reach the next test.
    void TearDown() override
    {
        Settings().Language = 0;
        Settings().SearchByPatient = 0;
        LanguageDatabase().setPath(QString());
    }
};

// A log that does not exist reads as empty, so isEmpty() stands for "nothing was logged".
QString errorLog(const TempProgramFolder &folder)
{
    QFile f(folder.file("Logs/Error.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST_F(MainFormCaptions, EveryCaptionInEachLanguage)
{
    TempProgramFolder folder;
    Texts texts(folder.file("GUI/guilang.dat"));
    for (int language : {0, 1, 2}) {
        SCOPED_TRACE(language);
        Settings().Language = static_cast<qint16>(language);
        MainForm form;
        form.Timer1->stop();
        InitFormControls(form);
        // Both lookups use the language of the current pass; they differ only in the table they
        // read.
        const auto component = [&](const QString &key) { return texts.get("tblComponents", key, language); };
        const auto title = [&](const QString &key) { return texts.get("tblTitles", key, language); };

        EXPECT_EQ(form.cmdApply->text(), component("cmdApply"));
        EXPECT_EQ(form.cmdEditSettings->text(), component("cmdEditSettings"));
        EXPECT_EQ(form.cmdNewPatient->text(), component("cmdNewPatient"));
        EXPECT_EQ(form.cmdNewStudy->text(), component("cmdNewStudy"));
        EXPECT_EQ(form.cmdEditPatient->text(), component("cmdEditPatient"));
        EXPECT_EQ(form.cmdSearch->text(), component("cmdSearch"));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(form.cmdImgEnhancement[i]->text(), component(QString("cmdImgEnhancement_%1").arg(i)));
            EXPECT_EQ(form.SSTab1->tabText(i), component(QString("SSTab1_%1").arg(i)));
        }
        EXPECT_EQ(form.frmGeneral->title(), component("frmGeneral"));
        EXPECT_EQ(form.frmLayout->title(), component("frmLayout"));
        EXPECT_EQ(form.frmXRay->title(), component("frmXRay"));
        EXPECT_EQ(form.frmImage->title(), component("frmImage"));
        // The option buttons count from 0, their keys from 1.
        EXPECT_EQ(form.optSearchBy[0]->text(), component("optSearchBy_item1"));
        EXPECT_EQ(form.optSearchBy[1]->text(), component("optSearchBy_item2"));
        EXPECT_EQ(form.PopDBSet->text(), component("PopDBSet"));
        EXPECT_EQ(form.PopDBImages->text(), component("PopDBImages"));

        int menus = 0;
        for (const auto &entry : LanguageKeys::mainFormMenuKeys()) {
            // The assertion comes before the action is used, so an entry without a menu action
            // ends the test with its name instead of a crash.
            QAction *a = form.MenuEntry(entry.first);
            ASSERT_NE(a, nullptr) << qPrintable(entry.first);
            EXPECT_EQ(a->text(), component(entry.second)) << qPrintable(entry.first);
            ++menus;
        }
        // Without this count, a key list that lost entries would still pass the loop above.
        EXPECT_EQ(menus, 46);
        EXPECT_EQ(form.mnuFileNew->text(), form.cmdNewStudy->text());

        for (QToolBar *tb : {form.tbGeneral, form.tbLayout, form.tbXRay, form.tbImage}) {
            // The table key is made of the toolbar's object name and the button key, for example
            // "tbImage_print", so renaming a toolbar object breaks the lookup.
            for (const QString &key : LanguageKeys::mainFormToolbarButtons(tb->objectName())) {
                QAction *b = form.ToolbarButton(tb, key);
                ASSERT_NE(b, nullptr) << qPrintable(key);
                EXPECT_EQ(b->text(), component(tb->objectName() + "_" + key));
            }
        }

        // Touch buttons with no table of their own, and the patient list's headers.
        EXPECT_EQ(form.cmdTouchEditSettings->text(), form.cmdEditSettings->text());
        EXPECT_EQ(form.cmdListUp->text(), title("Touch.Up"));
        EXPECT_EQ(form.cmdTouchPreviewDown->text(), title("Touch.Down"));
        // Section 1 of the model belongs to Column(2), as the model counts from 0 and the key from
        // 1.
        EXPECT_EQ(form.ListView1->model()->headerData(1, Qt::Horizontal).toString(), title("ListView1.Column(2)"));

        // Labels, patient rows and the search list's headers.
        EXPECT_EQ(form.lblPeriod->text(), title("lblPeriod"));
        EXPECT_EQ(form.lblSearchBy->text(), title("lblSearchBy"));
        EXPECT_EQ(form.lblBodypart->text(), title("lblBodypart"));
        EXPECT_EQ(form.lblImageEnhancement->text(), title("lblImageEnhancement"));
        EXPECT_EQ(form.lblOwnerName->text(), title("lblOwnerName"));
        EXPECT_EQ(form.StatusImagesTitle, title("Statusbar1.Images"));
        PatientRows &rows = form.ListView1->rows();
        for (int row = 1; row <= 8; ++row) {
            EXPECT_EQ(rows.label(row), title(QString("ListView1.Item(%1)").arg(row)));
            // Needed beside the comparison above: a row missing from the table would give an empty
            // title, and two empty texts are equal.
            EXPECT_FALSE(rows.label(row).isEmpty());
            EXPECT_EQ(rows.text(row), "");
        }
        EXPECT_EQ(form.ListView1->horizontalHeader()->logicalIndex(0), 1); // label column first
        QTreeWidgetItem *header = form.lvDatabase->headerItem();
        // "ID" and "Date" are the same in every language; the two headers between them repeat the
        // labels of patient rows 1 and 3.
        EXPECT_EQ(header->text(0), "ID");
        EXPECT_EQ(header->text(1), rows.label(1));
        EXPECT_EQ(header->text(2), rows.label(3));
        EXPECT_EQ(header->text(3), "Date");

        ASSERT_EQ(form.cboPeriod->count(), 5);
        EXPECT_EQ(form.cboPeriod->currentIndex(), 0);
        for (int n = 1; n <= 5; ++n)
            EXPECT_EQ(form.cboPeriod->itemText(n - 1), component(QString("cboPeriod_item%1").arg(n)));

        // Touch buttons carry the texts of the commands they stand for.
        EXPECT_EQ(form.cmdTouchSend->text(), form.ToolbarButton(form.tbXRay, "send")->text());
        EXPECT_EQ(form.cmdTouchXRay->text(), form.ToolbarButton(form.tbXRay, "xray")->text());
        EXPECT_EQ(form.cmdTouchExit->text(), form.ToolbarButton(form.tbGeneral, "exit")->text());
        EXPECT_EQ(form.cmdTouchCrop->text(), form.ToolbarButton(form.tbImage, "roi")->text());
        EXPECT_EQ(form.cmdTouchNewPat->text(), form.cmdNewPatient->text());
        EXPECT_EQ(form.cmdTouchFilterStrong->text(), form.cmdImgEnhancement[2]->text());
        // These keep their design captions in every language.
        EXPECT_EQ(form.lblPatientID->text(), "Patient ID:");
        EXPECT_EQ(form.cmdTouchPan->text(), "Pan");
        EXPECT_EQ(form.cmdTouchWL->text(), "Width/Level");
        EXPECT_EQ(form.mnuFileExportDicom->text(), "DICOM ...");

        // InitFormControls must leave the database closed once the texts are read.
        EXPECT_FALSE(LanguageDatabase().isOpen());
        // The folder, and so the log, is shared by all three passes; an entry from an earlier
        // language would still be seen here.
        EXPECT_TRUE(errorLog(folder).isEmpty()) << qPrintable(errorLog(folder));
    }
    // The languages really differ.
    EXPECT_NE(texts.get("tblComponents", "mnuFile", 0), texts.get("tblComponents", "mnuFile", 2));
}

TEST_F(MainFormCaptions, SearchModeAndInitialState)
{
    TempProgramFolder folder;
    // 5 stands for a value other than 0 and 1: anything but 0 has to select the first option.
    for (qint16 byPatient : {1, 0, 5}) {
        Settings().SearchByPatient = byPatient;
        MainForm form;
        form.Timer1->stop();
        // An entry put in beforehand shows that the list is really emptied, not just empty from
        // the start.
        form.cmbBodypart->addItem("left over");
        InitFormControls(form);
        EXPECT_EQ(form.optSearchBy[0]->isChecked(), byPatient != 0) << byPatient;
        EXPECT_EQ(form.optSearchBy[1]->isChecked(), byPatient == 0) << byPatient;
        EXPECT_EQ(form.cmbBodypart->count(), 0);
        EXPECT_EQ(form.txtImageComment->palette().color(QPalette::Base), QColor(0, 0, 192));
    }
}

TEST_F(MainFormCaptions, NullTextKeepsDesignCaptionAndMissingRowEmptiesIt)
{
    TempProgramFolder folder;
    {
        // The inner block closes this connection before the form reads the file, so the changes
        // are complete and no second connection is open.
        Texts texts(folder.file("GUI/guilang.dat"));
        ASSERT_TRUE(texts.exec("UPDATE tblComponents SET DeutschValue = NULL WHERE ComponentName = 'cmdApply'"));
        ASSERT_TRUE(texts.exec("UPDATE tblComponents SET DeutschValue = NULL WHERE ComponentName = 'cboPeriod_item3'"));
        // A deleted row is a different case from a NULL: the button ends up with no text, while a
        // NULL leaves the design caption.
        ASSERT_TRUE(texts.exec("DELETE FROM tblComponents WHERE ComponentName = 'tbImage_print'"));
    }
    Settings().Language = 0;
    MainForm form;
    form.Timer1->stop();
    InitFormControls(form);
    EXPECT_EQ(form.cmdApply->text(), "Apply");                 // design caption kept
    EXPECT_EQ(form.cmdEditSettings->text(), "Bearbeiten..."); // the rest is set
    EXPECT_EQ(form.ToolbarButton(form.tbImage, "print")->text(), "");
    EXPECT_EQ(form.ToolbarButton(form.tbImage, "reset")->text(), "Zurücksetzen");
    // The period list keeps its five positions, which the search relies on.
    ASSERT_EQ(form.cboPeriod->count(), 5);
    // Index 2 is cboPeriod_item3, whose German text was set to NULL, so its English design text
    // stands among German ones.
    EXPECT_EQ(form.cboPeriod->itemText(2), "Yesterday");
    EXPECT_EQ(form.cboPeriod->itemText(3), "Letzte 7 Tage");
    const QString log = errorLog(folder);
    // Three rows were changed but two entries are expected, as many as there are NULL values.
    EXPECT_EQ(log.count("MainForm InitFormControls"), 2) << qPrintable(log);
}

TEST_F(MainFormCaptions, WithoutLanguageDatabase)
{
    TempProgramFolder folder(false);
    MainForm form;
    form.Timer1->stop();
    InitFormControls(form);
    // Component texts keep their design captions; titles become empty.
    EXPECT_EQ(form.cmdApply->text(), "Apply");
    EXPECT_EQ(form.mnuFile->menuAction()->text(), "&File");
    EXPECT_EQ(form.SSTab1->tabText(2), "Patient Data");
    EXPECT_EQ(form.ToolbarButton(form.tbXRay, "send")->text(), "Send");
    // The touch button takes its text from the toolbar button, so it shows that button's design
    // caption too.
    EXPECT_EQ(form.cmdTouchSend->text(), "Send");
    EXPECT_EQ(form.lblPeriod->text(), "");
    EXPECT_EQ(form.ListView1->rows().label(1), "");
    EXPECT_EQ(form.StatusImagesTitle, "");
    EXPECT_EQ(form.cboPeriod->count(), 5);
    // Only the presence of an entry is checked; how many are written without a database is left
    // open.
    EXPECT_TRUE(errorLog(folder).contains("MainForm InitFormControls"));
    EXPECT_FALSE(LanguageDatabase().isOpen());
}
