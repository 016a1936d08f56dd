// The printer list of the options dialog: loading from "KeyNames", add, edit and delete through
// the printer editor, and the store kept in step.
#include "core/appstate.h"
#include "appfixture.h"
#include "app/optionform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "network/editprinterform.h"
#include "network/printerrecord.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <gtest/gtest.h>

namespace {

// Each test fills the settings store through store() and keyNames() and then calls load(), because
// the rows are read from the store in Form_Load. Add, Edit and Delete are driven by calling the
// form's click handlers directly, with the editor replaced by a lambda.
struct PrinterListTest : ::testing::Test
{
    // Declared before form, so it is destroyed after it: members are torn down in reverse order,
    // and the form goes while its folder still exists.
    TempProgramFolder folder{false};
    std::unique_ptr<OptionForm> form;
    // The stand-in editor: what it was opened with, and the entry it "confirms" (none: cancel).
    QList<qint16> modes;
    QList<QStringList> rows;
    // Stays set after a confirmed call, so later Add and Edit clicks confirm the same record until
    // a test assigns another.
    std::optional<PrinterRecord> confirm;

    void SetUp() override
    {
        // Options state and the shared printer record outlive a test, so both start from defaults
        // here; otherwise the checks for an empty shared name could depend on the test that ran
        // before.
        DefaultOptionsState();
        SharedPrinterRecord() = PrinterRecord();
    }
    // Writes one section named after the printer, with film size, bit and magnification as text
    // codes. The printer is not listed by this alone; its name must also be in "KeyNames".
    static void store(const QString &name, const char *ip, const char *port, const char *aet, const char *film,
                      const char *bit, const char *mag)
    {
        SaveSetting(kPrinterApplication, name, "IP", ip);
        SaveSetting(kPrinterApplication, name, "Port", port);
        SaveSetting(kPrinterApplication, name, "AET", aet);
        SaveSetting(kPrinterApplication, name, "FilmSize", film);
        SaveSetting(kPrinterApplication, name, "Bit", bit);
        SaveSetting(kPrinterApplication, name, "Magnification", mag);
    }
    static void keyNames(const QString &names) { SaveSetting("PaxScan", "Printers", "KeyNames", names); }
    static QString storedKeyNames() { return GetSetting("PaxScan", "Printers", "KeyNames", "<none>"); }

    // Builds a new form from what the store holds now. The previous form is destroyed by the
    // assignment, so a reference returned by an earlier call must not be used afterwards.
    OptionForm &load()
    {
        LoadSettings();
        form = std::make_unique<OptionForm>();
        form->editPrinter = [this](QWidget *, qint16 mode, const QStringList &row) {
            modes << mode;
            rows << row;
            if (!confirm)
                return false;
            // A confirmed call leaves the entry both in the store and in the shared record before
            // it returns true; a cancelled one touches neither.
            WritePrinterEntry(*confirm);
            SharedPrinterRecord() = *confirm;
            return true;
        };
        form->Form_Load();
        return *form;
    }
    // Reads the seven columns: name, IP, port, AET, film size, bits and magnification. The index
    // must belong to an existing row, since topLevelItem() gives null outside the list and the
    // result is dereferenced.
    QStringList rowTexts(int index) const
    {
        QStringList texts;
        const QTreeWidgetItem *row = form->lvPrinter->topLevelItem(index);
        for (int c = 0; c < 7; ++c)
            texts << row->text(c);
        return texts;
    }
    QStringList names() const
    {
        QStringList n;
        for (int i = 0; i < form->lvPrinter->topLevelItemCount(); ++i)
            n << form->lvPrinter->topLevelItem(i)->text(0);
        return n;
    }
    // Makes the row both current and selected, so a handler finds it by either state.
    void select(int index) const
    {
        form->lvPrinter->setCurrentItem(form->lvPrinter->topLevelItem(index));
        form->lvPrinter->topLevelItem(index)->setSelected(true);
    }
};

TEST_F(PrinterListTest, RowsFollowKeyNamesWithTheNamesOfTheStoredCodes)
{
    store("Film A", "10.0.0.1", "104", "DRYVIEW", "0", "2", "1");
    store("B", "10.0.0.2", "105", "PRN", "3", "0", "2");
    store("C", "10.0.0.3", "106", "X", "9", "x", "-1");
    struct Case { const char *keyNames; QStringList names; };
    // The null case has to come first: it leaves "KeyNames" unwritten, which is only possible
    // before another case has stored it. The last case decides the rows checked after the loop: 0
    // is B, 1 is Film A, 2 is C.
    for (const Case &c : {Case{nullptr, {}}, Case{"", {}}, Case{"Film A", {"Film A"}},
                          Case{"Film A;B", {"Film A", "B"}}, Case{"B;Film A;C", {"B", "Film A", "C"}}}) {
        if (c.keyNames)
            keyNames(c.keyNames);
        OptionForm &f = load();
        EXPECT_EQ(names(), c.names) << (c.keyNames ? c.keyNames : "<none>");
        EXPECT_TRUE(SharedPrinterRecord().Name.isEmpty());
        EXPECT_EQ(f.lvPrinter->columnCount(), 7);
    }
    EXPECT_EQ(form->lvPrinter->headerItem()->text(4), "Film Size");
    EXPECT_EQ(rowTexts(1), QStringList({"Film A", "10.0.0.1", "104", "DRYVIEW", "8IN x 10IN", "12", "CUBIC"}));
    // The film sizes are named as the editor lists them; codes outside a list leave their column empty.
    EXPECT_EQ(rowTexts(0), QStringList({"B", "10.0.0.2", "105", "PRN", "Paper A3/A4", "8", "LINEAR"}));
    // The bit code "x" is not a number and shows as 8, the same text as code 0 gives for B, while
    // film size 9 and magnification -1 give empty text.
    EXPECT_EQ(rowTexts(2), QStringList({"C", "10.0.0.3", "106", "X", "", "8", ""}));
}

TEST_F(PrinterListTest, AddConfirmedAppendsARowAndCancelledChangesNothing)
{
    store("A", "1.1.1.1", "104", "PA", "0", "0", "0");
    store("B", "2.2.2.2", "104", "PB", "1", "1", "1");
    keyNames("A;B");
    OptionForm &f = load();

    f.cmdAdd_Click(); // cancelled
    // Mode 1 is what the form passes for Add; Edit passes 2.
    EXPECT_EQ(modes, QList<qint16>({1}));
    EXPECT_EQ(names(), QStringList({"A", "B"}));
    EXPECT_EQ(storedKeyNames(), "A;B");

    // The three numbers are film size, bit and magnification codes: 2, 1, 2 appear in the new row
    // as "14IN x 17IN", "10" and "LINEAR".
    confirm = PrinterRecord{"C", "3.3.3.3", "11112", "PC", 2, 1, 2};
    f.cmdAdd_Click();
    EXPECT_EQ(names(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(rowTexts(2), QStringList({"C", "3.3.3.3", "11112", "PC", "14IN x 17IN", "10", "LINEAR"}));
    EXPECT_EQ(storedKeyNames(), "A;B;C");
    EXPECT_TRUE(SharedPrinterRecord().Name.isEmpty());

    // Under an existing name: the entry is overwritten and a second row of that name added.
    confirm = PrinterRecord{"A", "9.9.9.9", "104", "PA2", 0, 0, 0};
    f.cmdAdd_Click();
    EXPECT_EQ(storedKeyNames(), "A;B;C;A");
    // The reload destroys the form behind f, so only g is used from here on.
    OptionForm &g = load();
    EXPECT_EQ(names(), QStringList({"A", "B", "C", "A"}));
    // Both rows are read from the one section "A", so after the reload the first row shows the
    // overwritten values too.
    EXPECT_EQ(rowTexts(0), rowTexts(3));
    EXPECT_EQ(g.lvPrinter->topLevelItem(0)->text(1), "9.9.9.9");
}

TEST_F(PrinterListTest, EditOpensTheSelectedRowAndRewritesItWhenConfirmed)
{
    store("A", "1.1.1.1", "104", "PA", "0", "0", "0");
    store("B", "2.2.2.2", "104", "PB", "3", "2", "1");
    keyNames("A;B");
    OptionForm &f = load();
    // Without a selected row both handlers must return before doing anything: the editor is not
    // opened and no row is removed.
    f.cmdEdit_Click(); // no row selected
    f.cmdDelete_Click();
    EXPECT_TRUE(modes.isEmpty());
    EXPECT_EQ(names(), QStringList({"A", "B"}));

    select(1);
    f.cmdEdit_Click(); // cancelled: the row stays
    ASSERT_EQ(modes, QList<qint16>({2}));
    // The editor receives the texts shown in the row, not the stored codes: film size 3 arrives as
    // "Paper A3/A4".
    EXPECT_EQ(rows[0], QStringList({"B", "2.2.2.2", "104", "PB", "Paper A3/A4", "12", "CUBIC"}));
    EXPECT_EQ(rowTexts(1), rows[0]);
    EXPECT_EQ(storedKeyNames(), "A;B");

    // Renamed in the editor: the row and "KeyNames" show the new name; the old section stays.
    confirm = PrinterRecord{"B2", "2.2.2.3", "105", "PB", 1, 2, 0};
    f.cmdEdit_Click();
    EXPECT_EQ(rowTexts(1), QStringList({"B2", "2.2.2.3", "105", "PB", "10IN x 14IN", "12", "NONE"}));
    EXPECT_EQ(storedKeyNames(), "A;B2");
    EXPECT_TRUE(SettingsStore::instance().contains(kPrinterApplication, "B", "IP"));
    EXPECT_TRUE(SharedPrinterRecord().Name.isEmpty());
}

TEST_F(PrinterListTest, DeleteRemovesTheEntryFromTheStoreWithoutAsking)
{
    for (const char *name : {"A", "B", "C"})
        store(name, "1.1.1.1", "104", "P", "0", "0", "0");
    keyNames("A;B;C");
    OptionForm &f = load();
    select(1);
    f.cmdDelete_Click();
    EXPECT_EQ(names(), QStringList({"A", "C"}));
    EXPECT_EQ(storedKeyNames(), "A;C");
    EXPECT_TRUE(SettingsStore::instance().keys(kPrinterApplication, "B").isEmpty());
    EXPECT_FALSE(SettingsStore::instance().keys(kPrinterApplication, "A").isEmpty());

    // An entry whose section is gone already still leaves the list.
    DeletePrinterEntry("C");
    // Row numbers shift after each removal: with B gone, row 1 is C, and after that row 0 is A.
    select(1);
    f.cmdDelete_Click();
    select(0);
    f.cmdDelete_Click();
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(storedKeyNames(), "");
    // Cancelling the options dialog undoes nothing of it.
    f.cmdCancel_Click();
    EXPECT_EQ(storedKeyNames(), "");
}

TEST_F(PrinterListTest, TheRealEditorAddsAnEntryTheListShows)
{
    OptionForm &f = load();
    f.editPrinter = [](QWidget *owner, qint16 mode, const QStringList &row) {
        return ShowEditPrinterForm(owner, mode, row);
    };
    // Queued before cmdAdd_Click(), because that call blocks in the editor's modal loop; the timer
    // fires inside that loop, when the editor is the active modal widget.
    QTimer::singleShot(0, [] {
        auto *editor = qobject_cast<EditPrinterForm *>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        editor->txtName->setText("Dry");
        editor->txtIP->setText("127.0.0.1");
        editor->txtPort->setText("104");
        editor->txtAET->setText("DRY");
        editor->cboFilmSize->setCurrentIndex(2);
        editor->cmdOK_Click();
    });
    f.show();
    f.cmdAdd_Click();
    EXPECT_EQ(names(), QStringList({"Dry"}));
    // The chosen list index is also the stored code: index 2 is saved as "2" and shown as
    // FilmSizeText(2).
    EXPECT_EQ(rowTexts(0)[4], FilmSizeText(2));
    EXPECT_EQ(storedKeyNames(), "Dry");
    EXPECT_EQ(GetSetting(kPrinterApplication, "Dry", "FilmSize"), "2");
}

TEST_F(PrinterListTest, ANameAlreadyListedIsRefusedOnAddAndRename)
{
    store("Dry", "10.0.0.1", "104", "DRY", "0", "0", "0");
    store("Laser", "10.0.0.2", "105", "LAS", "1", "1", "1");
    keyNames("Dry;Laser");
    AnsweringBoxes boxes;
    MessageBoxes::setStandIn(&boxes);
    OptionForm &f = load();
    f.editPrinter = [](QWidget *owner, qint16 mode, const QStringList &row) {
        return ShowEditPrinterForm(owner, mode, row);
    };
    f.show();
    // Fills the editor that opens next with name and address, presses OK, and then Cancel when
    // OK left it open.
    bool stayedOpen = false;
    // The timer runs after drive() has returned, so name and ip are captured by value; stayedOpen
    // is captured by reference because it belongs to the test body and outlives the timer.
    auto drive = [&stayedOpen](const char *name, const char *ip) {
        QTimer::singleShot(0, [&stayedOpen, name, ip] {
            auto *editor = qobject_cast<EditPrinterForm *>(QApplication::activeModalWidget());
            ASSERT_NE(editor, nullptr);
            editor->txtName->setText(name);
            editor->txtIP->setText(ip);
            editor->txtPort->setText("104");
            editor->txtAET->setText("NEW");
            editor->cmdOK_Click();
            // Read before Cancel closes the editor, and assigned on each run, so no case sees the
            // result of the one before.
            stayedOpen = editor->isVisible();
            if (stayedOpen) {
                EXPECT_TRUE(EditPrinterForm::isMarked(editor->txtName));
                editor->cmdCancel_Click();
            }
        });
    };
    struct Case { bool add; int row; const char *name; bool refused; };
    // Names are compared without regard to case or surrounding blanks: "dry" and " LASER " are
    // refused on Add, and renaming row 1 to "DRY" hits row 0. Row 0 itself may become "dry", since
    // its own name does not count against it. The order matters, as the accepted cases change the
    // list.
    for (const Case &c : {Case{true, -1, "dry", true}, Case{true, -1, " LASER ", true}, Case{false, 1, "DRY", true},
                          Case{false, 0, "dry", false}, Case{true, -1, "Third", false}}) {
        SCOPED_TRACE(c.name);
        boxes.texts.clear();
        drive(c.name, "10.9.9.9");
        if (c.add) {
            f.cmdAdd_Click();
        } else {
            select(c.row);
            f.cmdEdit_Click();
        }
        EXPECT_EQ(stayedOpen, c.refused);
        EXPECT_EQ(boxes.texts.size(), c.refused ? 1 : 0);
    }
    // The listed printers kept their own entries; one row per section.
    EXPECT_EQ(names(), QStringList({"dry", "Laser", "Third"}));
    EXPECT_EQ(storedKeyNames(), "dry;Laser;Third");
    EXPECT_EQ(GetSetting(kPrinterApplication, "Laser", "IP"), "10.0.0.2");
    EXPECT_EQ(GetSetting(kPrinterApplication, "Third", "IP"), "10.9.9.9");
    // boxes is local to this test, so the registered pointer must be cleared before it goes out of
    // scope.
    MessageBoxes::setStandIn(nullptr);
}

} // namespace
