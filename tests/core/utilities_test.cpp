/*
 * Covers the general helpers: list sorting, locale texts, file moves and child processes. The
 * sorting tests first check the cell comparison alone and then the order, tags and cell texts of
 * whole lists, where repeated calls alternate between descending and ascending. Tests that depend
 * on number or date formats set the default locale for their scope. The move and process tests
 * work on real files and a real child process.
 */
#include "core/appstate.h"
#include "core/utilities.h"
#include "tests/support/testenv.h"
#include <QFile>
#include <QLocale>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Sets the default locale for a scope. The member old is initialised before the constructor body
// runs, so it holds the previous default, which the destructor puts back.
struct LocaleScope
{
    QLocale old;
    explicit LocaleScope(const char *name) { QLocale::setDefault(QLocale(name)); }
    ~LocaleScope() { QLocale::setDefault(old); }
};

// Builds a list that the caller owns. Each row's input position is stored as a tag in columns 0
// and 1, so a test can tell after sorting whether the tags moved along with their row.
QTreeWidget *makeList(const QList<QStringList> &rows)
{
    auto *list = new QTreeWidget;
    list->setColumnCount(3);
    int n = 0;
    for (const QStringList &r : rows) {
        auto *item = new QTreeWidgetItem(list, r);
        item->setData(0, Qt::UserRole, n);  // the item's tag
        item->setData(1, Qt::UserRole, n++); // a cell's tag
    }
    return list;
}

QStringList column(QTreeWidget *list, int c)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(c);
    return out;
}

} // namespace

TEST(SortListView, ComparatorOrdersNumbersDatesAndTexts)
{
    LocaleScope de("de_DE");
    struct Case { const char *a, *b; qint32 type; int sign; };
    // The sign is that of a compared with b. For numbers the order is empty cells, then numbers,
    // then other text; for dates, text that is no date comes last. With the German comma "1,5"
    // exceeds "1,25", because 1.5 is more than 1.25. The 30-digit value is beyond a 64-bit integer
    // and must still compare as a number.
    const Case cases[] = {
        {"9", "10", SortNumber, -1},
        {"-5", "-10", SortNumber, 1},
        {"1,5", "1,25", SortNumber, 1},          // the locale's decimal comma
        {"000123456789012345678901234567", "2", SortNumber, 1},
        {"", "0", SortNumber, -1},              // empty cells before the numbers
        {"abc", "99", SortNumber, 1},           // other text after them
        {"", "abc", SortNumber, -1},
        {"7", "7.0", SortNumber, 0},
        {"05.03.2024", "20.12.2023", SortDate, 1},
        {"2023-12-20", "05.03.2024", SortDate, -1},
        {"01.01.2024 08:00", "01.01.2024 07:30", SortDate, 1},
        {"no date", "01.01.2024", SortDate, 1},
        {"Meier", "miller", SortText, -1},       // case does not count
        {"b", "B", SortText, 0},
        {"10", "9", SortText, -1},               // text order for the text type
    };
    for (const Case &c : cases) {
        const int r = CompareListCells(c.a, c.b, c.type);
        const int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b << " type " << c.type;
        // A sort needs a consistent order, so swapping the arguments has to flip the sign, and
        // equal cells must stay equal.
        const int back = CompareListCells(c.b, c.a, c.type);
        EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.sign) << "antisymmetric: " << c.a << " / " << c.b;
    }
}

TEST(SortListView, AlternatesOrderAndNeverRewritesCells)
{
    std::unique_ptr<QTreeWidget> list(makeList({{"Meier", "10", "x"}, {"Abel", "", "y"}, {"Zorn", "9", "z"}, {"Berg", "100", "w"}}));
    SortListView(1, list.get(), SortNumber); // the first call reverses the initial ascending order
    EXPECT_EQ(column(list.get(), 1), QStringList({"100", "10", "9", ""}));
    SortListView(1, list.get(), SortNumber);
    EXPECT_EQ(column(list.get(), 1), QStringList({"", "9", "10", "100"}));
    // Every cell shows its old text and keeps its tag.
    EXPECT_EQ(column(list.get(), 0), QStringList({"Abel", "Zorn", "Meier", "Berg"}));
    // "Abel" was input row 1 and "Berg" input row 3, so these tags show that whole rows moved.
    EXPECT_EQ(list->topLevelItem(0)->data(1, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(list->topLevelItem(3)->data(0, Qt::UserRole).toInt(), 3);
    // Another column reverses the last order.
    SortListView(0, list.get(), SortText);
    EXPECT_EQ(column(list.get(), 0), QStringList({"Zorn", "Meier", "Berg", "Abel"}));
}

TEST(SortListView, ListWithItsOwnSortingStaysInNumericOrder)
{
    std::unique_ptr<QTreeWidget> list(makeList({{"10", "", ""}, {"9", "", ""}, {"100", "", ""}}));
    // The widget's own sorting compares texts, which would give 10, 100, 9. The two calls below
    // sort descending and then ascending by number, and that result must not be sorted again by
    // the widget.
    list->setSortingEnabled(true);
    SortListView(0, list.get(), SortNumber);
    SortListView(0, list.get(), SortNumber);
    EXPECT_EQ(column(list.get(), 0), QStringList({"9", "10", "100"}));
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{"50"}));
    EXPECT_EQ(list->topLevelItem(3)->text(0), "50") << "a new row is appended, not sorted in by text";
}

TEST(SortListView, LargeListsSort)
{
    // 7919 and 40000 share no factor, so the products modulo 40000 give each value from 0 to 39999
    // once, in scattered order. The first and last cells are therefore known after an ascending
    // sort.
    QList<QStringList> rows;
    for (int i = 0; i < 40000; ++i)
        rows << QStringList{QString::number((i * 7919) % 40000), "", ""};
    std::unique_ptr<QTreeWidget> list(makeList(rows));
    SortListView(0, list.get(), SortNumber);
    SortListView(0, list.get(), SortNumber);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "0");
    EXPECT_EQ(list->topLevelItem(39999)->text(0), "39999");
}

TEST(Utilities, LocaleTexts)
{
    {
        LocaleScope de("de_DE");
        EXPECT_EQ(GetDecimalSeparator(), ",");
        // Selector 14 yields the same text as GetDecimalSeparator in both locales.
        EXPECT_EQ(GetUserLocaleString(14), ",");
    }
    {
        LocaleScope us("en_US");
        EXPECT_EQ(GetDecimalSeparator(), ".");
        bool ok = true;
        EXPECT_EQ(GetUserLocaleString(14, &ok), ".");
        EXPECT_TRUE(ok);
        // An unknown selector gives an empty text, and only the flag tells this from an empty
        // result.
        EXPECT_EQ(GetUserLocaleString(12345, &ok), "");
        EXPECT_FALSE(ok);
    }
}

TEST(MoveFile, ReplacesTargetAndAlwaysEmptiesThePendingMove)
{
    TempProgramFolder folder(false);
    const QString source = folder.file("work.dcm"), target = folder.file("stored.dcm");
    struct Case { const char *name; bool sourceThere, targetThere, targetReadOnly; QByteArray expected; bool sourceGone; };
    // An existing target is replaced even when read-only, but a missing source leaves the old
    // target as it was.
    const Case cases[] = {
        {"replace", true, true, false, "new", true},
        {"new target", true, false, false, "new", true},
        {"read-only target", true, true, true, "new", true},
        {"missing source", false, true, false, "old", true},
    };
    for (const Case &c : cases) {
        QFile::remove(source);
        // An earlier case may have left the target read-only, so it is made writable before it is
        // removed.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(target);
        if (c.sourceThere)
            WriteTestFile(source, "new");
        if (c.targetThere)
            WriteTestFile(target, "old");
        if (c.targetReadOnly)
            QFile::setPermissions(target, QFile::ReadOwner);
        // The pending fields are also the arguments. They must be empty afterwards whether or not
        // there was a source to move.
        AppState().PendingMoveSource = source;
        AppState().PendingMoveTarget = target;
        MoveFile(AppState().PendingMoveSource, AppState().PendingMoveTarget);
        EXPECT_EQ(ReadTestFile(target), c.expected) << c.name;
        EXPECT_EQ(QFile::exists(source), !c.sourceGone) << c.name;
        EXPECT_TRUE(AppState().PendingMoveSource.isEmpty()) << c.name;
        EXPECT_TRUE(AppState().PendingMoveTarget.isEmpty()) << c.name;
    }
}

TEST(MoveFile, FailureIsLoggedAndLosesNothing)
{
    TempProgramFolder folder(false);
    const QString source = folder.file("work.dcm");
    WriteTestFile(source, "new");
    AppState().PendingMoveSource = source;
    // The target's folder does not exist, so the move fails; the source must keep its content and
    // the pending move is still cleared.
    MoveFile(source, folder.file("missing/folder/stored.dcm"));
    EXPECT_EQ(ReadTestFile(source), "new");
    EXPECT_TRUE(AppState().PendingMoveSource.isEmpty());
    EXPECT_TRUE(ReadTestFile(folder.file("Logs/Error.log")).contains("Global MoveFile"));
}

TEST(Processes, OnlyStartedProcessesAreFoundAndEnded)
{
    // Thirty seconds keep the child alive well beyond the checks below, which end it themselves.
    const qint32 pid = StartProgram("/bin/sleep", {"30"});
    ASSERT_NE(pid, 0);
    // The name is matched without regard to case and also in part, as "lee" within "sleep" shows
    // below.
    EXPECT_EQ(FindProcess("SLEEP"), pid);
    EXPECT_EQ(FindProcess("lee"), pid);
    EXPECT_EQ(FindProcess("/bin/sleep"), 0) << "a name with a folder never matches";
    EXPECT_TRUE(IsProcessAlive(pid));
    // Process 1 exists on a running Unix system, so a false here comes from its not being one of
    // the program's own children.
    EXPECT_FALSE(IsProcessAlive(1)) << "a process the program did not start";
    EXPECT_FALSE(EndProcess(1));
    EXPECT_TRUE(EndProcess(pid));
    EXPECT_FALSE(IsProcessAlive(pid));
    EXPECT_EQ(FindProcess("sleep"), 0);
    // A program that cannot be started gives 0, the same value FindProcess uses for no match.
    EXPECT_EQ(StartProgram("/nonexistent/workmob.exe"), 0);
}
