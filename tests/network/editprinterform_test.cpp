#include "core/settings.h"
#include "network/editprinterform.h"
#include "network/printerrecord.h"
#include "platform/settingsstore.h"
#include "tests/database/dbtestsupport.h"
#include "tests/support/testenv.h"
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

class EditPrinterFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>();
        Settings() = ProgramSettings();
        Settings().Language = 1;
        SharedPrinterRecord() = PrinterRecord();
        MessageBoxes::setStandIn(&boxes);
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        SharedPrinterRecord() = PrinterRecord();
        folder.reset();
    }
    // The default "<missing>" tells a key that was not stored from one stored as an empty text.
    QString stored(const QString &name, const QString &key)
    {
        return GetSetting(kPrinterApplication, name, key, "<missing>");
    }
    static void fill(EditPrinterForm &f, const QString &name, const QString &ip, const QString &port, const QString &aet)
    {
        f.txtName->setText(name);
        f.txtIP->setText(ip);
        f.txtPort->setText(port);
        f.txtAET->setText(aet);
    }

    std::unique_ptr<TempProgramFolder> folder;
    StandInMessageBoxes boxes;
};

TEST_F(EditPrinterFormTest, OkStoresTheTrimmedEntryAndHandsTheRecordOver)
{
    EditPrinterForm f(nullptr, 1);
    fill(f, "  Film 1  ", " 192.168.1.20 ", " 104 ", "  LASER  ");
    f.cboFilmSize->setCurrentIndex(2);
    f.cboBit->setCurrentIndex(1);
    f.cboMagnification->setCurrentIndex(2);
    f.cmdOK->click();

    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(stored("Film 1", "IP"), "192.168.1.20");
    EXPECT_EQ(stored("Film 1", "Port"), "104");
    EXPECT_EQ(stored("Film 1", "AET"), "LASER");
    // The three lists are stored as the index of the chosen entry, not as its text: index 2 is
    // saved as "2" and decodes to "14IN x 17IN" further down.
    EXPECT_EQ(stored("Film 1", "FilmSize"), "2");
    EXPECT_EQ(stored("Film 1", "Bit"), "1");
    EXPECT_EQ(stored("Film 1", "Magnification"), "2");
    // The name list is the caller's; the editor writes none.
    EXPECT_EQ(GetSetting("PaxScan", "Printers", "KeyNames", "<missing>"), "<missing>");

    const PrinterRecord &r = SharedPrinterRecord();
    EXPECT_EQ(r.Name, "Film 1");
    EXPECT_EQ(r.IP, "192.168.1.20");
    EXPECT_EQ(r.Port, "104");
    EXPECT_EQ(r.AET, "LASER");
    EXPECT_EQ(r.FilmSize, 2);
    EXPECT_EQ(r.Bit, 1);
    EXPECT_EQ(r.Magnification, 2);
    // What was stored reads back as the same record, and the code decodes to the chosen text.
    const PrinterRecord back = ReadPrinterEntry("film 1");
    // The entry was saved as "Film 1" and is read as "film 1", so this also checks that names
    // match whatever their case.
    EXPECT_EQ(back.IP, r.IP);
    EXPECT_EQ(FilmSizeText(back.FilmSize), "14IN x 17IN");
}

TEST_F(EditPrinterFormTest, EmptyOrBlankFieldsTurnRedTogetherAndNothingIsSaved)
{
    // The flags in red follow the order of the four texts before them: name, address, port, AET.
    struct Case { QString name, ip, port, aet; std::array<bool, 4> red; };
    const Case cases[] = {
        {"", "", "", "", {true, true, true, true}},
        {"   ", "1.2.3.4", "", "AE", {true, false, true, false}},
        {"P", "", "104", "  ", {false, true, false, true}},
        {"P;Q", "1.2.3.4", "104", "AE", {true, false, false, false}}, // a ";" would split the name list
    };
    // One click has to mark all the bad fields. In the second case the blank name and the empty
    // port both turn red, while the filled address and AET stay as they are.
    for (const Case &c : cases) {
        EditPrinterForm f(nullptr, 1);
        fill(f, c.name, c.ip, c.port, c.aet);
        f.cmdOK->click();
        // Same order as Case::red, because the loop compares both by index.
        const QLineEdit *fields[] = {f.txtName, f.txtIP, f.txtPort, f.txtAET};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(EditPrinterForm::isMarked(fields[i]), c.red[i]) << c.name.toStdString() << " field " << i;
        EXPECT_NE(f.result(), QDialog::Accepted);
        EXPECT_TRUE(SharedPrinterRecord().Name.isEmpty());
    }
    // Checked once after the loop: a single entry written by one of the four refused forms would
    // show up here.
    EXPECT_TRUE(SettingsStore::instance().sections(kPrinterApplication).isEmpty());
}

TEST_F(EditPrinterFormTest, TypingIntoAMarkedFieldMakesItWhiteAgain)
{
    EditPrinterForm f(nullptr, 1);
    f.cmdOK->click();
    ASSERT_TRUE(EditPrinterForm::isMarked(f.txtPort));
    // The mark goes when the text changes, and just for the field that changed: the name, still
    // empty, stays red.
    f.txtPort->setText("1");
    EXPECT_FALSE(EditPrinterForm::isMarked(f.txtPort));
    EXPECT_TRUE(EditPrinterForm::isMarked(f.txtName));
    // A second OK with the rest filled saves.
    fill(f, "P", "1.2.3.4", "1", "AE");
    // This is the same form that refused the first OK, so a refusal must leave it able to save
    // later.
    f.cmdOK->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(SharedPrinterRecord().Name, "P");
}

TEST_F(EditPrinterFormTest, CancelAfterChangesLeavesTheStoredEntryAndTheRecordAlone)
{
    // These codes and the row given to the form describe the same choices: film size 1 is "10IN x
    // 14IN", bit code 2 is "12" and magnification 1 is "CUBIC".
    PrinterRecord old{"Film 1", "10.0.0.1", "104", "OLD", 1, 2, 1};
    ASSERT_TRUE(WritePrinterEntry(old));
    EditPrinterForm f(nullptr, 2, {"Film 1", "10.0.0.1", "104", "OLD", "10IN x 14IN", "12", "CUBIC"});
    fill(f, "Film 1", "10.0.0.9", "5678", "NEW");
    f.cboFilmSize->setCurrentIndex(3);
    f.cmdCancel->click();
    EXPECT_EQ(f.result(), QDialog::Rejected);
    EXPECT_EQ(stored("Film 1", "IP"), "10.0.0.1");
    EXPECT_EQ(stored("Film 1", "AET"), "OLD");
    EXPECT_EQ(stored("Film 1", "FilmSize"), "1");
    // WritePrinterEntry does not fill the shared record, so a name in it could only have come from
    // the cancelled form.
    EXPECT_TRUE(SharedPrinterRecord().Name.isEmpty());
}

TEST_F(EditPrinterFormTest, EditModeFillsTheFieldsAndPicksTheListEntriesOfTheRowTexts)
{
    struct Case { QString film, bit, magnification; int filmIndex, bitIndex, magnificationIndex; };
    const Case cases[] = {
        {"8IN x 10IN", "8", "NONE", 0, 0, 0},
        {"10IN x 14IN", "10", "CUBIC", 1, 1, 1},
        {"14IN x 17IN", "12", "LINEAR", 2, 2, 2},
        {"Paper A3/A4", "12", "CUBIC", 3, 2, 1},
        {"", "", "", 0, 0, 0},                       // a row whose codes had no text
        {"14in x 17in", "16", "linear", 0, 0, 0},    // texts compare exactly
    };
    for (const Case &c : cases) {
        // The row holds name, address, port, AET, film size, bit depth and magnification, in that
        // order. A text without an equal list entry selects index 0.
        EditPrinterForm f(nullptr, 2, {"Film 1", "10.0.0.1", "104", "AE", c.film, c.bit, c.magnification});
        EXPECT_EQ(f.txtName->text(), "Film 1");
        EXPECT_EQ(f.txtIP->text(), "10.0.0.1");
        EXPECT_EQ(f.txtPort->text(), "104");
        EXPECT_EQ(f.txtAET->text(), "AE");
        EXPECT_EQ(f.cboFilmSize->currentIndex(), c.filmIndex) << c.film.toStdString();
        EXPECT_EQ(f.cboBit->currentIndex(), c.bitIndex) << c.bit.toStdString();
        EXPECT_EQ(f.cboMagnification->currentIndex(), c.magnificationIndex) << c.magnification.toStdString();
    }
    // Add mode ignores a row and starts empty at the first entries.
    EditPrinterForm add(nullptr, 1, {"Film 1", "10.0.0.1", "104", "AE", "Paper A3/A4", "12", "CUBIC"});
    EXPECT_TRUE(add.txtName->text().isEmpty());
    EXPECT_EQ(add.cboFilmSize->currentIndex(), 0);
    EXPECT_EQ(add.cboFilmSize->count(), 4);
}

TEST_F(EditPrinterFormTest, SavingUnderAnExistingNameOverwritesThatEntry)
{
    ASSERT_TRUE(WritePrinterEntry({"Film 1", "10.0.0.1", "104", "OLD", 1, 1, 1}));
    EditPrinterForm f(nullptr, 1);
    // "FILM 1" differs from the stored name in case only and must hit the same entry, as the
    // section count of 1 confirms.
    fill(f, "FILM 1", "10.0.0.2", "105", "NEW");
    f.cmdOK->click();
    EXPECT_EQ(stored("Film 1", "IP"), "10.0.0.2");
    // The new form's film size was left at its first entry, so the old code 1 becomes 0: saving
    // replaces the list codes too and does not merge them with the old ones.
    EXPECT_EQ(stored("Film 1", "FilmSize"), "0");
    EXPECT_EQ(SettingsStore::instance().sections(kPrinterApplication).size(), 1);
}

TEST_F(EditPrinterFormTest, AddressAndPortTakeOnlyDigitsAndDotsAndChoiceListsIgnoreTyping)
{
    EditPrinterForm f(nullptr, 1);
    f.show();
    // Keys have to be sent one by one here, since setText would not meet the filter. Dropping "a",
    // "-", the blank, "," and "x" leaves "192.168.1".
    QTest::keyClicks(f.txtIP, "19a2.16-8 .1,x");
    EXPECT_EQ(f.txtIP->text(), "192.168.1");
    // Backspace is a key press too and must get past the filter, or the user could not correct a
    // typing error.
    QTest::keyClick(f.txtIP, Qt::Key_Backspace);
    EXPECT_EQ(f.txtIP->text(), "192.168.");
    QTest::keyClicks(f.txtPort, "+10e4");
    EXPECT_EQ(f.txtPort->text(), "104");
    // The name field accepts a ";" while typing; the check for it comes with OK, which marks the
    // field red.
    QTest::keyClicks(f.txtName, "Film; 1 a-b");
    EXPECT_EQ(f.txtName->text(), "Film; 1 a-b");
    QTest::keyClicks(f.txtAET, "ae_1 x");
    EXPECT_EQ(f.txtAET->text(), "ae_1 x");

    // Typing "P" or "1" would pick "Paper A3/A4" or "10"/"12" in a plain combo.
    QTest::keyClicks(f.cboFilmSize, "P");
    EXPECT_EQ(f.cboFilmSize->currentIndex(), 0);
    QTest::keyClicks(f.cboBit, "1");
    EXPECT_EQ(f.cboBit->currentIndex(), 0);
    QTest::keyClicks(f.cboMagnification, "L");
    // In this list typing does take effect: "L" selects LINEAR.
    EXPECT_EQ(f.cboMagnification->currentText(), "LINEAR");
}

TEST_F(EditPrinterFormTest, CaptionsComeFromTheLanguageTextsAndTheLabelsStayFixed)
{
    struct Case { qint16 language; QString caption, ok, cancel; };
    const Case cases[] = {{0, "Drucker", "OK", "Abbrechen"}, {1, "Printer", "OK", "Cancel"}, {2, "Skrivare", "OK", "Avbryt"}};
    for (const Case &c : cases) {
        // The language must be set before the form is built, as the captions are read straight
        // after construction and the form is not shown.
        Settings().Language = c.language;
        EditPrinterForm f(nullptr, 1);
        EXPECT_EQ(f.windowTitle(), c.caption);
        EXPECT_EQ(f.cmdOK->text(), c.ok);
        EXPECT_EQ(f.cmdCancel->text(), c.cancel);
        EXPECT_EQ(f.lblSize->text(), "Format:");
        EXPECT_EQ(f.lblMagnification->text(), "Magn.:");
    }
}

TEST_F(EditPrinterFormTest, AStoreThatCannotBeWrittenIsReportedAndTheEditorStaysOpen)
{
    // The store's file cannot be replaced when a folder stands in its place.
    ASSERT_TRUE(QDir().mkpath(SettingsStore::instance().filePath()));
    SettingsStore::instance().reload();
    EditPrinterForm f(nullptr, 1);
    fill(f, "Film 1", "10.0.0.1", "104", "AE");
    f.cmdOK->click();
    EXPECT_NE(f.result(), QDialog::Accepted);
    // The record is handed over only after the entry was written, so a failed write leaves it
    // empty and the caller sees no new printer.
    EXPECT_TRUE(SharedPrinterRecord().Name.isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Error #"));
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
}

TEST(PrinterEntries, CodesAndNameListsReadBackAsStored)
{
    TempProgramFolder folder(false);
    // Missing and unreadable codes read as 0; texts of codes outside the lists are empty.
    SaveSetting(kPrinterApplication, "P", "IP", "1.2.3.4");
    SaveSetting(kPrinterApplication, "P", "Bit", "2");
    SaveSetting(kPrinterApplication, "P", "FilmSize", "x");
    // "Bit" holds a number and reads as 2, "FilmSize" holds "x" and reads as 0, and
    // "Magnification" has no key and reads as 0, which is "NONE".
    const PrinterRecord r = ReadPrinterEntry("P");
    EXPECT_EQ(r.IP, "1.2.3.4");
    EXPECT_EQ(r.Port, "");
    EXPECT_EQ(r.Bit, 2);
    EXPECT_EQ(BitDepthText(r.Bit), "12");
    EXPECT_EQ(r.FilmSize, 0);
    EXPECT_EQ(MagnificationText(r.Magnification), "NONE");
    EXPECT_EQ(FilmSizeText(3), "Paper A3/A4");
    // Film size codes run from 0 to 3, so 4 is the first one past the end; the -1 below tests the
    // other side.
    EXPECT_EQ(FilmSizeText(4), "");
    EXPECT_EQ(BitDepthText(-1), "");

    // Empty parts are dropped: "A;;B;" gives two names, and an empty text gives an empty list
    // rather than one nameless printer.
    struct Case { QString keyNames; QStringList names; };
    const Case cases[] = {{"", {}}, {"One", {"One"}}, {"A;B;C", {"A", "B", "C"}}, {"A;;B;", {"A", "B"}}};
    for (const Case &c : cases)
        EXPECT_EQ(SplitPrinterNames(c.keyNames), c.names) << c.keyNames.toStdString();

    ASSERT_TRUE(WritePrinterNames({"A", "B"}));
    // The list of names is one text joined with ";" and kept apart from the entries, which is why
    // a name may not contain that character.
    EXPECT_EQ(GetSetting("PaxScan", "Printers", "KeyNames"), "A;B");
    EXPECT_EQ(ReadPrinterNames(), QStringList({"A", "B"}));
    // Deleting ignores case as well: "p" removes the entry stored as "P".
    EXPECT_TRUE(DeletePrinterEntry("p"));
    EXPECT_EQ(GetSetting(kPrinterApplication, "P", "IP", "<gone>"), "<gone>");
}

} // namespace
