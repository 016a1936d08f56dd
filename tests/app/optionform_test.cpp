// The options dialog: settings shown at load and taken over on OK, the panel I/O file, the query
// node, the GDT interface program, showing and unloading the dialog.
#include "app/accessform.h"
#include "appfixture.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "app/optionform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "platform/inifile.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <gtest/gtest.h>

namespace {

// Drives the real options dialog against a temporary program folder. A test puts values into the
// store or straight into Settings(), lets load() fill the boxes from Settings(), edits widgets,
// calls a button's click handler and compares Settings() with what stored() reads back.
// Settings(), AppState(), PanelState() and Services() are global, so a value set by one test has
// to be reset or overwritten before another relies on it. Browse and font choices go through
// replaceable function members, so no native dialog opens.
struct OptionFormTest : ::testing::Test
{
    // Declared first and so destroyed last, after the two windows that may still use paths in it.
    // With false the folder has no language database, so captions stay as designed.
    TempProgramFolder folder{false};
    std::unique_ptr<MainForm> mainForm; // outlives the dialog it owns
    std::unique_ptr<OptionForm> form;

    // Created on first use, so tests that need just the dialog do not build a main window.
    MainForm &mainWindow()
    {
        if (!mainForm)
            mainForm = std::make_unique<MainForm>();
        return *mainForm;
    }

    void SetUp() override
    {
        DefaultOptionsState();
        LoadSettings();
    }
    void TearDown() override
    {
        // The order matters. The fixture's own dialog goes first, then one that LoadOptionForm
        // left loaded, and then the main window that owns such a dialog. The services are cleared
        // last because tests put lambdas there that hold references to their local variables,
        // which are gone by now.
        form.reset();
        if (OptionForm *loaded = LoadedOptionForm())
            delete loaded;
        mainForm.reset();
        Services() = SubsystemServices();
    }
    // A fresh dialog after the settings were loaded from the store.
    OptionForm &load(MainForm *owner = nullptr)
    {
        // The new dialog is built before the assignment destroys the previous one. References
        // returned by an earlier load() are invalid from then on, so a test must continue with the
        // new reference.
        form = std::make_unique<OptionForm>(owner);
        form->Form_Load();
        return *form;
    }
    // Reads the store directly and bypasses Settings(), so a test can tell a stored value from one
    // held in memory. A key that was not written comes back empty.
    static QString stored(const char *section, const char *key)
    {
        return GetSetting("PaxScan", section, key);
    }
};

TEST_F(OptionFormTest, OkWithoutChangesStoresEverySettingAsLoaded)
{
    SaveSetting("PaxScan", "Image", "Institution", "Tierklinik Nord");
    SaveSetting("PaxScan", "Corvalink", "Remote2_IP", "10.0.0.7");
    SaveSetting("PaxScan", "Corvalink", "ReceivingPort", "104");
    SaveSetting("PaxScan", "Worklist", "RemoteAET", "WLM");
    SaveSetting("PaxScan", "Worklist", "Station", "ROOM1"); // no field: written back as loaded
    SaveSetting("PaxScan", "Query", "DB-Server", "dbhost");
    SaveSetting("PaxScan", "GUI", "VerticalRuler", "-1");
    SaveSetting("PaxScan", "GUI", "PanelIndex", "2");
    SaveSetting("PaxScan", "Printers", "FontType", "Courier");
    SaveSetting("PaxScan", "Printers", "FontBold", "True");
    SaveSetting("PaxScan", "Image", "Modality_Index", "7");
    LoadSettings();
    // A copy, not a reference: OK changes the global settings, and comparing those with themselves
    // would prove nothing.
    const ProgramSettings before = Settings();

    load().cmdOK_Click();
    const ProgramSettings &s = Settings();
    EXPECT_EQ(s.Institution, "Tierklinik Nord");
    EXPECT_EQ(s.Remote2_IP, "10.0.0.7");
    EXPECT_EQ(s.ReceivingPort, 104);
    EXPECT_EQ(s.WorklistRemoteAET, "WLM");
    EXPECT_EQ(s.DBServer, "dbhost");
    EXPECT_TRUE(s.VerticalRuler);
    EXPECT_EQ(s.PanelIndex, 2);
    EXPECT_EQ(s.FontType, "Courier");
    EXPECT_TRUE(s.FontBold);
    EXPECT_EQ(s.FontSize, before.FontSize);
    // StudyDelete was not put into the store above, so 3 is its default, and it has to survive the
    // trip through the month list.
    EXPECT_EQ(s.StudyDelete, 3);
    EXPECT_EQ(s.PaxScanIndex, -1); // "no panel" stays until a model is picked
    EXPECT_EQ(s.ImageStorageDir, before.ImageStorageDir);
    EXPECT_EQ(stored("Image", "Institution"), "Tierklinik Nord");
    EXPECT_EQ(stored("Worklist", "Station"), "ROOM1");
    // Stored as -1 and written back as True: both forms are read as true, but saving uses the
    // word.
    EXPECT_EQ(stored("GUI", "VerticalRuler"), "True");
    EXPECT_EQ(stored("Image", "Modality_Index"), "7");
    EXPECT_EQ(stored("Scanner", "PaxScanIndex"), "-1");
    EXPECT_EQ(stored("Position", "ImageStorageDir"), before.ImageStorageDir);
    EXPECT_EQ(IniFile::GetPrivateProfileString("Rozivade", "T3CbU", "", folder.file("rozivade.dat")), "1");
    EXPECT_FALSE(form->isVisible());
}

TEST_F(OptionFormTest, ListsShowStoredPositionsAndStoreTheirSelection)
{
    // The member pointers let one loop check different lists and settings. For StudyDelete the
    // position is the value less one: 4 shows entry 3 and is stored as 4 again. 0 and 7 match no
    // entry, so nothing is selected (-1), and OK stores 1. The two panel lists use the value
    // itself as position, except that PaxScanIndex -1 shows entry 0.
    struct Case
    {
        const char *section, *key, *value;
        QComboBox *OptionForm::*box;
        int shown;
        qint16 ProgramSettings::*field;
        qint16 afterOk;
    };
    const Case cases[] = {
        {"Image", "StudyDelete", "4", &OptionForm::cmbMonth, 3, &ProgramSettings::StudyDelete, 4},
        {"Image", "StudyDelete", "0", &OptionForm::cmbMonth, -1, &ProgramSettings::StudyDelete, 1},
        {"Image", "StudyDelete", "7", &OptionForm::cmbMonth, -1, &ProgramSettings::StudyDelete, 1},
        {"Scanner", "PaxScanIndex", "-1", &OptionForm::cboPanMod, 0, &ProgramSettings::PaxScanIndex, -1},
        {"Scanner", "PaxScanIndex", "1", &OptionForm::cboPanMod, 1, &ProgramSettings::PaxScanIndex, 1},
        {"Scanner", "PaxScanIndex", "5", &OptionForm::cboPanMod, -1, &ProgramSettings::PaxScanIndex, -1},
        {"GUI", "PanelIndex", "1", &OptionForm::cboPanels, 1, &ProgramSettings::PanelIndex, 1},
        {"GUI", "PanelIndex", "3", &OptionForm::cboPanels, -1, &ProgramSettings::PanelIndex, -1},
    };
    for (const Case &c : cases) {
        SaveSetting("PaxScan", c.section, c.key, c.value);
        // Without this reset a value left by the previous row could pass for one that LoadSettings
        // has read from the store.
        Settings() = ProgramSettings();
        LoadSettings();
        OptionForm &f = load();
        EXPECT_EQ((f.*c.box)->currentIndex(), c.shown) << c.key << " " << c.value;
        f.cmdOK_Click();
        EXPECT_EQ(Settings().*c.field, c.afterOk) << c.key << " " << c.value;
    }
    // The start tab lists the main window's three tabs as they read now.
    MainForm &main = mainWindow();
    main.SSTab1->setTabText(1, "Abfrage");
    Settings().InitTab = 1;
    OptionForm &f = load(&main);
    ASSERT_EQ(f.cboTab->count(), 3);
    EXPECT_EQ(f.cboTab->itemText(1), "Abfrage");
    EXPECT_EQ(f.cboTab->currentIndex(), 1);
    // The blank at the end belongs to the entry's text, and the comparison is exact.
    EXPECT_EQ(f.cboPanMod->itemText(0), "PaxScan 4030-R ");
}

TEST_F(OptionFormTest, NoPanelIsKeptUntilTheUserPicksAModel)
{
    // The list shows the 4030R for "no panel"; only a choice from the list (even of the entry
    // shown) stores a model.
    struct Case { int picked; qint16 afterOk; };
    // picked -1 stands for a user who leaves the list alone. Entry 0 is shown in that case too, so
    // the rows {-1, -1} and {0, 0} differ solely in whether a choice was made, not in what the
    // list displays.
    for (const Case c : {Case{-1, -1}, Case{0, 0}, Case{1, 1}}) {
        SaveSetting("PaxScan", "Scanner", "PaxScanIndex", "-1");
        Settings() = ProgramSettings();
        LoadSettings();
        OptionForm &f = load();
        ASSERT_EQ(f.cboPanMod->currentIndex(), 0);
        if (c.picked >= 0) {
            f.cboPanMod->setCurrentIndex(c.picked);
            // Qt sends activated for a choice by the user, not for setCurrentIndex, so the test
            // has to send it itself. For entry 0 the index does not even change, which leaves this
            // signal as the sole sign of a choice.
            emit f.cboPanMod->activated(c.picked);
        }
        f.cmdOK_Click();
        EXPECT_EQ(Settings().PaxScanIndex, c.afterOk) << c.picked;
        EXPECT_EQ(stored("Scanner", "PaxScanIndex"), QString::number(c.afterOk)) << c.picked;
    }
    // The page says when a new model takes effect.
    OptionForm &f = load();
    ASSERT_NE(f.lblPanModInfo, nullptr);
    EXPECT_FALSE(f.lblPanModInfo->text().isEmpty());
}

TEST_F(OptionFormTest, NumberBoxesRefusePastedNonDigitsAsTypedOnes)
{
    OptionForm &f = load();
    for (QLineEdit *box : {f.txtRcvPort, f.txtRemotePort[0], f.txtRemotePort[1], f.txtRemotePort[2], f.txtCaliTimeOutMax}) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->clear();
        box->insert("10a4"); // what a paste or a drop does
        // insert() has the whole result checked, so 10a4 is refused completely and does not shrink
        // to 104. With typed keys each character is judged by itself, and the digits among them
        // get in.
        EXPECT_EQ(box->text(), "");
        box->insert("14");
        EXPECT_EQ(box->text(), "14");
        QTest::keyClicks(box, "x");
        EXPECT_EQ(box->text(), "14");
    }
    // A stored value is shown as it is, whatever it holds.
    Settings().Remote1_Port = "104x";
    OptionForm &g = load();
    EXPECT_EQ(g.txtRemotePort[0]->text(), "104x");
}

TEST_F(OptionFormTest, CalibrationIdleTimeIsShownInMinutesAndStoredInTicks)
{
    // 250 ms ticks: 240 a minute; the minutes are rounded, halves to the even neighbour.
    struct Case { qint32 ticks; const char *shown; const char *typed; qint32 afterOk; };
    for (const Case c : {Case{300, "1", nullptr, 240}, Case{360, "2", nullptr, 480}, Case{600, "2", nullptr, 480},
                         Case{0, "0", nullptr, 0}, Case{720, "3", "0", 0}, Case{720, "3", "99", 99 * 240},
                         Case{720, "3", "", 720}}) {
        Settings().CaliTimeOutMax = c.ticks;
        OptionForm &f = load();
        EXPECT_EQ(f.txtCaliTimeOutMax->text(), c.shown) << c.ticks;
        if (c.typed)
            f.txtCaliTimeOutMax->setText(c.typed);
        f.cmdOK_Click();
        EXPECT_EQ(Settings().CaliTimeOutMax, c.afterOk) << c.ticks << " " << (c.typed ? c.typed : "-");
    }
}

TEST_F(OptionFormTest, ReceivingPortIsTakenOverOnlyFromAFilledBox)
{
    struct Case { const char *typed; qint32 afterOk; };
    // 0 counts as a filled box and replaces the 104; just the empty box leaves the old port in
    // place.
    for (const Case c : {Case{"0", 0}, Case{"", 104}, Case{"99999", 99999}, Case{"105", 105}}) {
        Settings().ReceivingPort = 104;
        OptionForm &f = load();
        EXPECT_EQ(f.txtRcvPort->text(), "104");
        f.txtRcvPort->setText(c.typed);
        f.cmdOK_Click();
        EXPECT_EQ(Settings().ReceivingPort, c.afterOk) << c.typed;
    }
}

TEST_F(OptionFormTest, KeyFiltersLetOnlyDigitsIntoNumberBoxesAndNothingIntoTheLists)
{
    OptionForm &f = load();
    for (QLineEdit *box : {f.txtRcvPort, f.txtRemotePort[0], f.txtRemotePort[2], f.txtCaliTimeOutMax}) {
        box->clear();
        QTest::keyClicks(box, "1a-2 x");
        EXPECT_EQ(box->text(), "12") << box->objectName().toStdString();
        // Backspace must still pass the digit filter, otherwise a typing mistake could not be
        // corrected.
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->text(), "1");
    }
    // The boxes take at most 5 digits (2 for the minutes) when typed; a longer stored value stays whole.
    f.txtRcvPort->clear();
    QTest::keyClicks(f.txtRcvPort, "1234567");
    EXPECT_EQ(f.txtRcvPort->text(), "12345");
    f.txtCaliTimeOutMax->clear();
    QTest::keyClicks(f.txtCaliTimeOutMax, "123");
    EXPECT_EQ(f.txtCaliTimeOutMax->text(), "12");
    // 150 minutes has one digit more than can be typed. A maximum length set on the QLineEdit
    // would cut the loaded text to 15, and OK would then store 3600 ticks instead of 36000, so the
    // limit may apply to input but not to loading.
    Settings().CaliTimeOutMax = 150 * 240;
    OptionForm &g = load();
    EXPECT_EQ(g.txtCaliTimeOutMax->text(), "150");
    g.cmdOK_Click();
    EXPECT_EQ(Settings().CaliTimeOutMax, 150 * 240);
    OptionForm &f2 = load();
    f2.txtRemoteAET[0]->clear();
    QTest::keyClicks(f2.txtRemoteAET[0], "PACS-1");
    EXPECT_EQ(f2.txtRemoteAET[0]->text(), "PACS-1");
    // The lists take no typing: a letter does not pick an entry.
    f2.cboLanguage->setCurrentIndex(0);
    // A plain QComboBox jumps to the entry that starts with the typed letter. Here that would
    // change a setting by a stray key, so the lists must swallow it.
    QTest::keyClicks(f2.cboLanguage, "S");
    EXPECT_EQ(f2.cboLanguage->currentIndex(), 0);
    f2.cboPanMod->setCurrentIndex(1);
    QTest::keyClicks(f2.cboPanMod, "P");
    EXPECT_EQ(f2.cboPanMod->currentIndex(), 1);
    f2.cmbMonth->setCurrentIndex(0);
    QTest::keyClicks(f2.cmbMonth, "5");
    EXPECT_EQ(f2.cmbMonth->currentIndex(), 0);
    const QString font = f2.txtFontType->text();
    QTest::keyClicks(f2.txtFontType, "xy");
    // Backspace has to be blocked here as well, unlike in the number boxes: the font name is
    // changed through the font dialog.
    QTest::keyClick(f2.txtFontType, Qt::Key_Backspace);
    EXPECT_EQ(f2.txtFontType->text(), font);
}

TEST_F(OptionFormTest, QueryPageFieldsFollowItsTwoBoxes)
{
    // chkUseServer can be used while DicomQuery is on, the four query fields while it is on and
    // ServerSettings is off, and the database server while DicomQuery is off. In the last row
    // ServerSettings is set without DicomQuery and changes nothing.
    struct Case { qint16 dicomQuery, serverSettings; bool useServer, query, dbServer; };
    for (const Case c : {Case{0, 0, false, false, true}, Case{1, 0, true, true, false}, Case{1, 1, true, false, false},
                         Case{0, 1, false, false, true}}) {
        Settings().DicomQuery = c.dicomQuery;
        Settings().ServerSettings = c.serverSettings;
        OptionForm &f = load();
        QWidget *page = f.SSTabOptions->widget(OptionForm::TabQuery);
        // isEnabledTo(page) ignores the state of the page itself. A disabled tab disables its
        // whole page, and isEnabled() would then read false for each field whatever its own state.
        EXPECT_EQ(f.chkUseServer->isEnabledTo(page), c.useServer) << c.dicomQuery << c.serverSettings;
        for (QLineEdit *box : f.txtQuery)
            EXPECT_EQ(box->isEnabledTo(page), c.query) << c.dicomQuery << c.serverSettings;
        EXPECT_EQ(f.txtDBServer->isEnabledTo(page), c.dbServer) << c.dicomQuery << c.serverSettings;
    }
    // form is still the dialog of the last row, where DicomQuery is 0.
    EXPECT_FALSE(form->SSTabOptions->isTabEnabled(OptionForm::TabQuery));
}

TEST_F(OptionFormTest, QueryNodeComesFromItsFieldsOrFromDestinationOne)
{
    for (bool useServer : {false, true}) {
        OptionForm &f = load();
        f.txtLocalAET->setText("XRAY");
        f.txtRemoteAET[0]->setText("PACS");
        f.txtRemoteIP[0]->setText("10.1.1.1");
        f.txtRemotePort[0]->setText("104");
        // The order is that of txtQuery: local title, remote address, remote title, remote port.
        // The fields are filled in both rounds, so the second one shows that the values of
        // destination one win over them.
        const char *const own[] = {"QLOCAL", "10.2.2.2", "QREMOTE", "4242"};
        for (int i = 0; i < 4; ++i)
            f.txtQuery[i]->setText(own[i]);
        f.chkUseServer->setChecked(useServer);
        f.cmdOK_Click();
        const ProgramSettings &s = Settings();
        const QStringList got = {s.QueryLocalAET, s.QueryRemoteIP, s.QueryRemoteAET, s.QueryRemotePort};
        const QStringList want = useServer ? QStringList{"XRAY", "10.1.1.1", "PACS", "104"}
                                           : QStringList{"QLOCAL", "10.2.2.2", "QREMOTE", "4242"};
        EXPECT_EQ(got, want) << useServer;
        EXPECT_EQ(s.ServerSettings, useServer ? 1 : 0);
        EXPECT_EQ(stored("Query", "RemoteAET"), want[2]);
    }
}

TEST_F(OptionFormTest, CancelKeepsTheEditsInTheBoxesButNotInTheSettings)
{
    Settings().LocalAET = "OLD";
    OptionForm &f = load();
    f.txtLocalAET->setText("NEW");
    f.chkDebug->setChecked(true);
    f.SSTabOptions->setCurrentIndex(OptionForm::TabGui);
    f.show();
    f.cmdCancel_Click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(Settings().LocalAET, "OLD");
    EXPECT_EQ(Settings().Debug, 0);
    // OLD was set in memory without being saved, so an empty key proves that Cancel wrote nothing
    // to the store.
    EXPECT_TRUE(stored("Corvalink", "LocalAET").isEmpty());
    // The next opening shows the edits on the page left last; OK then takes them over.
    EXPECT_EQ(f.txtLocalAET->text(), "NEW");
    EXPECT_EQ(f.SSTabOptions->currentIndex(), OptionForm::TabGui);
    f.cmdOK_Click();
    EXPECT_EQ(Settings().LocalAET, "NEW");
    EXPECT_EQ(Settings().Debug, 1);
    EXPECT_EQ(stored("Corvalink", "LocalAET"), "NEW");
}

TEST_F(OptionFormTest, EscapeCancelsAndEnterConfirms)
{
    Settings().LocalAET = "OLD";
    OptionForm &f = load();
    f.show();
    f.txtLocalAET->setFocus();
    f.txtLocalAET->setText("NEW");
    AppState().AdminMode = true; // Escape ends administrator mode like Cancel
    QTest::keyClick(f.txtLocalAET, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(AppState().AdminMode);
    EXPECT_EQ(Settings().LocalAET, "OLD");
    // The same dialog is shown again without Form_Load, so the box still holds NEW from before
    // Escape. That is the text Enter takes over.
    f.show();
    f.txtLocalAET->setFocus();
    QTest::keyClick(f.txtLocalAET, Qt::Key_Return);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(Settings().LocalAET, "NEW");
}

TEST_F(OptionFormTest, PanelIoFileIsChosenByTheStoredModelAndSavedWithLineEnds)
{
    // The Windows path C:\IMAGERs\1234-56 set below resolves to this folder inside the temporary
    // program folder.
    QDir().mkpath(folder.file("IMAGERs/1234-56"));
    {
        // Both files are closed at the end of this block, which flushes their buffers; the dialog
        // would otherwise read them too early.
        QFile r(folder.file("IMAGERs/1234-56/vip_io.ini"));
        ASSERT_TRUE(r.open(QIODevice::WriteOnly));
        r.write("[Port]\r\nName=Gr\xfc" "n\r\n");
        QFile e(folder.file("IMAGERs/1234-56/HcpConfig.ini"));
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
        e.write("[Hcp]\r\nIP=192.168.2.1\r\n");
    }
    Settings().VarianPath = "C:\\IMAGERs\\1234-56";
    // Model 0 reads vip_io.ini and model 1 HcpConfig.ini, both from the same panel folder. Reading
    // turns the single byte fc into ü and the line ends into plain newlines.
    Settings().PaxScanIndex = 0;
    OptionForm &f = load();
    EXPECT_EQ(f.txtVipIO->toPlainText(), QString::fromUtf8("[Port]\nName=Grün\n"));
    // The list does not decide, the setting does.
    f.cboPanMod->setCurrentIndex(1);
    EXPECT_EQ(f.ReadVipIOFile(), QString::fromUtf8("[Port]\nName=Grün\n"));
    Settings().PaxScanIndex = 1;
    EXPECT_EQ(f.ReadVipIOFile(), "[Hcp]\nIP=192.168.2.1\n");

    f.txtVipIO->setPlainText(QString::fromUtf8("[Hcp]\nIP=10.0.0.9\nName=Größe"));
    f.cmdSave_Click();
    QFile saved(folder.file("IMAGERs/1234-56/HcpConfig.ini"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Saving reverses the conversion: ö and ß become the single bytes f6 and df, newlines become
    // CR LF, and the last line gets a line end that the box did not have. The literal is split
    // before the e because that letter would otherwise be read as part of the hex escape.
    EXPECT_EQ(saved.readAll(), QByteArray("[Hcp]\r\nIP=10.0.0.9\r\nName=Gr\xf6\xdf" "e\r\n"));

    // A folder that does not exist: nothing is written, nothing read.
    f.txtVarianPath->setText("C:\\IMAGERs\\7654321");
    EXPECT_EQ(f.ReadVipIOFile(), "");
    f.cmdSave_Click();
    EXPECT_FALSE(QFileInfo::exists(folder.file("IMAGERs/7654321")));
}

TEST_F(OptionFormTest, FolderChoicesReplaceTheBoxesAlsoWhenCancelled)
{
    QDir().mkpath(folder.file("panel"));
    QFile io(folder.file("panel/vip_io.ini"));
    ASSERT_TRUE(io.open(QIODevice::WriteOnly));
    io.write("[A]\r\n");
    io.close();
    Settings().VarianPath = "C:\\IMAGERs\\1234567";
    Settings().PaxScanIndex = 0;
    OptionForm &f = load();
    QString answer = folder.file("panel");
    QStringList titles;
    // Takes the place of the folder dialog. answer is captured by reference, so each later click
    // returns what the test has put there by then.
    f.browseFolder = [&](const QString &title) {
        titles << title;
        return answer;
    };
    f.cmdSelectFolder_Click();
    EXPECT_EQ(f.txtVarianPath->text(), folder.file("panel"));
    EXPECT_EQ(f.txtVipIO->toPlainText(), "[A]\n");
    // An empty answer is what a cancelled choice returns. It empties the path box, and the panel
    // file's text goes with it.
    answer.clear();
    f.cmdSelectFolder_Click();
    EXPECT_EQ(f.txtVarianPath->text(), "");
    EXPECT_EQ(f.txtVipIO->toPlainText(), "");
    answer = "/data/images";
    f.cmdSelectImageStorageDir_Click();
    EXPECT_EQ(f.txtImageStorageDir->text(), "/data/images");
    EXPECT_EQ(titles, QStringList({"Select Varian Path ...", "Select Varian Path ...", "Select Path ..."}));
}

TEST_F(OptionFormTest, NewImageStorageDirectoryIsStoredForTheNextStart)
{
    const QString current = Settings().ImageStorageDir;
    OptionForm &f = load();
    EXPECT_EQ(f.txtImageStorageDir->text(), current);
    f.txtImageStorageDir->setText(folder.file("images2"));
    f.cmdOK_Click();
    // This run keeps writing where its images are.
    EXPECT_EQ(Settings().ImageStorageDir, current);
    EXPECT_EQ(stored("Position", "ImageStorageDir"), folder.file("images2") + "/");
    // Clearing the memory and loading again plays the next program start. The folder was typed
    // without a closing slash and comes back with one.
    Settings() = ProgramSettings();
    LoadSettings();
    EXPECT_EQ(Settings().ImageStorageDir, folder.file("images2") + "/");
    // An emptied box changes nothing.
    OptionForm &g = load();
    g.txtImageStorageDir->clear();
    g.cmdOK_Click();
    EXPECT_EQ(stored("Position", "ImageStorageDir"), folder.file("images2") + "/");
}

TEST_F(OptionFormTest, NewPanelFolderRebuildsTheModeMenuOnlyWhileTheLinkIsOpen)
{
    MainForm &main = mainWindow();
    int rebuilt = 0;
    QString seenPath;
    Services().LoadVarianModeSelectMenu = [&](MainWindow &) {
        ++rebuilt;
        seenPath = Settings().VarianPath;
    };
    struct Case { bool linkOpen; const char *typed; int rebuilds; };
    // The first two rows differ just in the link: a closed one still stores the new folder but
    // rebuilds nothing. The third repeats the old path. The last differs from it in case alone and
    // still counts as new, so the comparison is exact.
    for (const Case c : {Case{true, "C:\\IMAGERs\\7654321", 1}, Case{false, "C:\\IMAGERs\\7654321", 0},
                         Case{true, "C:\\IMAGERs\\1234567", 0}, Case{true, "c:\\imagers\\1234567", 1}}) {
        rebuilt = 0;
        Settings().VarianPath = "C:\\IMAGERs\\1234567";
        PanelState().PanelLinkOpen = c.linkOpen;
        OptionForm &f = load(&main);
        f.txtVarianPath->setText(c.typed);
        f.cmdOK_Click();
        EXPECT_EQ(rebuilt, c.rebuilds) << c.linkOpen << " " << c.typed;
        EXPECT_EQ(Settings().VarianPath, c.typed);
        if (c.rebuilds) {
            EXPECT_EQ(seenPath, c.typed); // the menu is built from the new folder
        }
    }
}

TEST_F(OptionFormTest, GdtProgramIsStartedOnceAndEndedWhenSwitchedOff)
{
    QDir().mkpath(folder.file("gdt"));
    const QString program = folder.file("gdt/workmob.exe");
    {
        // The script must be closed before it is started, since Linux refuses to run a file that
        // is still open for writing.
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // exec lets sleep take over the shell's process id. Otherwise ending the noted process
        // would leave sleep running as an orphan. The 60 seconds limit how long a leftover could
        // live.
        f.write("#!/bin/sh\nexec sleep 60\n");
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    OptionForm &f = load();
    EXPECT_EQ(Settings().LocalGDTWorklist, 0);
    EXPECT_FALSE(f.chkLocalGDT->isChecked());

    f.chkLocalGDT->setChecked(true);
    f.cmdOK_Click();
    const qint32 pid = AppState().GdtHelperProcessId;
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(IsProcessAlive(pid));
    EXPECT_EQ(stored("Worklist", "LocalGDTWorklist"), ""); // held for the run only

    // A second OK with the box still checked must find the running program and not start another,
    // so the id stays the same.
    f.cmdOK_Click();
    EXPECT_EQ(AppState().GdtHelperProcessId, pid);
    EXPECT_EQ(FindProcess("workmob.exe"), pid);

    // Forgotten id: found again by its name and ended.
    AppState().GdtHelperProcessId = 0;
    f.chkLocalGDT->setChecked(false);
    f.cmdOK_Click();
    EXPECT_EQ(AppState().GdtHelperProcessId, 0);
    EXPECT_FALSE(IsProcessAlive(pid));
    EXPECT_EQ(FindProcess("workmob.exe"), 0);

    // A missing program: nothing runs, the id stays 0.
    QFile::remove(program);
    f.chkLocalGDT->setChecked(true);
    f.cmdOK_Click();
    EXPECT_EQ(AppState().GdtHelperProcessId, 0);
}

TEST_F(OptionFormTest, PrintFontFromTheFontDialogIsTakenOverOnOk)
{
    Settings().FontType = "Arial";
    Settings().FontSize = 48;
    OptionForm &f = load();
    EXPECT_EQ(f.txtFontSize->text(), "48");
    QFont offered;
    // Takes the place of the font dialog: it gets the preset font and returns whether the choice
    // was confirmed. With false both boxes must stay as they are.
    f.chooseFont = [&](QFont &font) {
        offered = font;
        return false;
    };
    f.cmdEditFont_Click();
    EXPECT_EQ(offered.family(), "Arial");
    EXPECT_EQ(offered.pointSize(), 48);
    EXPECT_EQ(f.txtFontType->text(), "Arial");
    EXPECT_EQ(f.txtFontSize->text(), "48");

    f.chooseFont = [&](QFont &font) {
        font.setFamily("DejaVu Serif");
        font.setPointSizeF(10.5);
        font.setBold(true);
        return true;
    };
    f.cmdEditFont_Click();
    EXPECT_EQ(f.txtFontType->text(), "DejaVu Serif");
    EXPECT_TRUE(f.txtFontType->font().bold());
    EXPECT_FALSE(f.txtFontType->font().italic());
    // The box shows the size in the notation of the current locale, so 10.5 may read 10,5. OK has
    // to read that same notation back before rounding it to 10.
    EXPECT_EQ(f.txtFontSize->text(), QLocale().toString(10.5));
    f.cmdOK_Click();
    EXPECT_EQ(Settings().FontType, "DejaVu Serif");
    EXPECT_EQ(Settings().FontSize, 10); // halves to the even neighbour
    EXPECT_TRUE(Settings().FontBold);
    EXPECT_EQ(stored("Printers", "FontBold"), "True");
    EXPECT_EQ(stored("Printers", "FontItalic"), "False");

    // A size box that is no number leaves the size as it was and presets no size.
    f.txtFontSize->setText("big");
    f.chooseFont = [&](QFont &font) {
        offered = font;
        return false;
    };
    f.cmdEditFont_Click();
    f.cmdOK_Click();
    EXPECT_EQ(Settings().FontSize, 10);
}

TEST_F(OptionFormTest, TextsComeFromTheLanguageDatabaseExceptTheAdminPage)
{
    // While it exists, this folder takes the place of the fixture's one and brings the language
    // database. The bare folder further down takes over in turn.
    TempProgramFolder shipped(true);
    Settings().Language = 1;
    OptionForm &f = load();
    EXPECT_EQ(f.windowTitle(), "Options");
    EXPECT_EQ(f.SSTabOptions->tabText(0), "Image");
    EXPECT_EQ(f.SSTabOptions->tabText(6), "Print");
    EXPECT_EQ(f.SSTabOptions->tabText(7), "Admin");
    EXPECT_EQ(f.cmdEditFont->text(), f.cmdEdit->text());
    EXPECT_FALSE(f.cmdEdit->text().isEmpty());
    EXPECT_EQ(f.lblInfo->text(), "Received images are displayed at once.");
    EXPECT_EQ(f.chkEnablePrinter->text(), "Enable Printer Options Tab");
    Settings().Language = 0;
    OptionForm &g = load();
    EXPECT_EQ(g.windowTitle(), "Optionen");
    // The panel model label and the printer list's word headers follow the language too.
    EXPECT_EQ(g.lblPanMod->text(), "Varian-Detektormodell:");
    EXPECT_EQ(g.lvPrinter->headerItem()->text(4), "Filmformat");
    EXPECT_EQ(g.lvPrinter->headerItem()->text(5), "Bittiefe");
    // The modality list shows the modality created images get, read-only.
    EXPECT_EQ(g.cboModality->currentText(), "DX");
    EXPECT_FALSE(g.cboModality->isEnabled());

    // Without a language database the design captions stay.
    TempProgramFolder bare(false);
    OptionForm &h = load();
    // Language is still 0, which gave Optionen a moment ago, so the English title can come from
    // the design alone.
    EXPECT_EQ(h.windowTitle(), "Options");
    EXPECT_EQ(h.SSTabOptions->tabText(3), " Worklist");
}

// ---- showing the dialog from the main window ----------------------------------------------------

// Answers the modal dialog that opens next with a click on one of its buttons.
void clickInNextModal(const std::function<QPushButton *(QWidget *)> &pick)
{
    QTimer::singleShot(0, [pick] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return clickInNextModal(pick);
        if (QPushButton *b = pick(modal))
            b->click();
    });
}

TEST_F(OptionFormTest, ShowingAppliesTheLayoutAndTheStorageServerAfterOk)
{
    MainForm &main = mainWindow();
    qint32 seenOldPort = -1;
    qint32 seenNewPort = -1;
    // The old port arrives as an argument while Settings() already holds the new one, so the
    // caller has to remember the port before OK replaces it.
    Services().ApplyStorageServerOptions = [&](MainWindow &, qint32 oldPort) {
        seenOldPort = oldPort;
        seenNewPort = Settings().ReceivingPort;
    };
    Settings().ReceivingPort = 104;
    // Loading without showing lets the test fill the boxes first; showing then reuses this dialog
    // with its edits.
    LoadOptionForm(main);
    OptionForm *f = LoadedOptionForm();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isVisible());
    f->txtRcvPort->setText("105");
    f->chkTouchScreen->setChecked(true);
    // isVisible() is false for children of a hidden window, so the layout checks below need the
    // main window on screen.
    main.show();
    clickInNextModal([](QWidget *w) { return w->findChild<QPushButton *>("cmdOK"); });
    main.mnuOptions->trigger();
    EXPECT_EQ(seenOldPort, 104);
    EXPECT_EQ(seenNewPort, 105);
    EXPECT_TRUE(main.picTouch->isVisible());
    EXPECT_TRUE(main.cmdTouchPreviewUp->isVisible());
    EXPECT_FALSE(main.picDefault->isVisible());
    EXPECT_EQ(LoadedOptionForm(), f); // hidden, not unloaded

    // A close through the window system unloads it without taking anything over; the next
    // showing loads it anew from the settings.
    f->txtRcvPort->setText("200");
    QTimer::singleShot(0, [f] { f->close(); });
    ShowOptionForm(main);
    EXPECT_EQ(Settings().ReceivingPort, 105);
    // The closed dialog is deleted later, through an event that the test's own code has to deliver
    // here. From this line on f points to nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(LoadedOptionForm(), nullptr);
    clickInNextModal([](QWidget *w) { return w->findChild<QPushButton *>("cmdCancel"); });
    ShowOptionForm(main);
    ASSERT_NE(LoadedOptionForm(), nullptr);
    // 105 comes from the settings; the 200 typed before the close went away with the old dialog.
    EXPECT_EQ(LoadedOptionForm()->txtRcvPort->text(), "105");
    EXPECT_FALSE(main.picDefault->isVisible());
}

} // namespace

TEST(OptionFormTabs, EveryTabShowsInEveryLanguage)
{
    TempProgramFolder folder; // with the language database
    for (const qint16 language : {qint16(0), qint16(1), qint16(2)}) {
        SCOPED_TRACE(language);
        Settings() = ProgramSettings();
        LoadSettings();
        Settings().Language = language;
        OptionForm f;
        f.Form_Load();
        // Tab positions are final once the window is shown and its pending layout events are
        // processed; measured earlier, they would mean nothing.
        f.show();
        QApplication::processEvents();
        QTabBar *bar = f.SSTabOptions->tabBar();
        // When captions are too wide together, QTabBar scrolls and some tabs lie outside its
        // rectangle. The whole tab must be inside, so a longer translation that pushes the last
        // one out fails here.
        for (int tab = 0; tab < bar->count(); ++tab)
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(tab))) << bar->tabText(tab).toStdString();
    }
    // There is no fixture to tidy up in this test, so the language set last would stay in the
    // global settings.
    Settings() = ProgramSettings();
}
