/*
 * Checks the settings layer by writing through one function and reading through another: window
 * positions kept as comma-separated text, strings from ini files, and registry-style paths laid
 * over the same store. Each test builds its own TempProgramFolder first and places its files and
 * log below it. Faults in a stored position are seen through the number of log entries, since the
 * returned struct alone cannot tell a stored 0 from a replaced one.
 */
#include "core/settings.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
// A log that cannot be opened counts as 0, so a call before the first fault works too.
int errorEntries(const TempProgramFolder &folder)
{
    QFile f(folder.file("Logs/Error.log"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(f.readAll()).count("Global GetWindowSettings");
}
} // namespace

TEST(WindowSettings, StoredPositionsReadBackWithTheirFaults)
{
    TempProgramFolder folder(false);
    struct Case { const char *stored; WindowSettings expected; int logged; };
    // A missing or non-numeric field becomes 0 and is logged once per field: "10,20" lacks two and
    // gives 2 entries. Wholly empty text gives zeros without an entry, and a fifth field is
    // ignored silently.
    const Case cases[] = {
        {"", {0, 0, 0, 0}, 0},
        {"10,20,300,400", {10, 20, 300, 400}, 0},
        {"10,20", {10, 20, 0, 0}, 2},
        {"1,2,3,4,5", {1, 2, 3, 4}, 0},
        {"1,x,3,4", {1, 0, 3, 4}, 1},
        {" 7 , 8 ,9,10", {7, 8, 9, 10}, 0},
    };
    // The log grows across the cases, so each case is judged by the difference to the count before
    // it.
    int before = 0;
    for (const Case &c : cases) {
        SaveSetting("PaxScan", "Position", "HistoForm", c.stored);
        const WindowSettings w = GetWindowSettings("HistoForm");
        EXPECT_EQ(w.Left, c.expected.Left) << c.stored;
        EXPECT_EQ(w.Top, c.expected.Top) << c.stored;
        EXPECT_EQ(w.Width, c.expected.Width) << c.stored;
        EXPECT_EQ(w.Height, c.expected.Height) << c.stored;
        const int now = errorEntries(folder);
        EXPECT_EQ(now - before, c.logged) << c.stored;
        before = now;
    }
    SaveWindowSettings("WorklistForm", -15, 30, 4500, 6000);
    EXPECT_EQ(GetSetting("PaxScan", "Position", "WorklistForm"), "-15,30,4500,6000");
}

TEST(IniString, ValuesAreCutAtTheBufferAndDefaultWhenMissing)
{
    TempProgramFolder folder(false);
    const QString ini = folder.file("Forms/test.ini");
    QDir().mkpath(folder.file("Forms"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Layout]\r\nAppTitle=" + QByteArray(300, 'a') + "\r\nLogo = \"logo.bmp\" \r\n");
    f.close();
    // A size of 256 yields 255 characters, as in a buffer that keeps one place for its terminator.
    EXPECT_EQ(GetIniString("Layout", "AppTitle", "d", ini, 256), QString(255, 'a'));
    // Section and key match without regard to case, and the blanks and quotes around the value are
    // dropped.
    EXPECT_EQ(GetIniString("layout", "LOGO", "d", ini, 256), "logo.bmp");
    EXPECT_EQ(GetIniString("Layout", "Icon", "dflt", ini, 256), "dflt");
    EXPECT_EQ(GetIniString("Layout", "AppTitle", "dflt", folder.file("none.ini"), 256), "dflt");
}

TEST(Registry, ValuesAndKeysMapOntoTheStore)
{
    TempProgramFolder folder(false);
    auto &store = SettingsStore::instance();
    EXPECT_TRUE(RegWriteValue("HKLM\\Software\\Medical Connections\\DicomObjects\\FileImport\\TIF\\Entry", "TifImport", "REG_SZ"));
    // The path is split from its end: value name, then section, and the rest is the application.
    EXPECT_EQ(store.get("HKLM\\Software\\Medical Connections\\DicomObjects\\FileImport", "TIF", "Entry"), "TifImport");
    EXPECT_FALSE(RegWriteValue("HKLM\\Entry", "x", "REG_SZ")) << "no section in the path";
    EXPECT_FALSE(RegWriteValue("HKLM\\A\\B\\", "x", "REG_SZ")) << "a key path names no value";

    // A printer entry of the store, removed by its key path.
    store.set("PaxScan\\Printers", "Film 1", "IP", "127.0.0.1");
    store.set("PaxScan\\Printers", "Film 1", "Port", "104");
    store.set("PaxScan\\Printers", "Film 2", "IP", "127.0.0.2");
    const QString path = RegSettingsKeyPath("PaxScan\\Printers", "Film 1");
    EXPECT_EQ(path, "HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\PaxScan\\Printers\\Film 1\\");
    // The trailing backslash makes this a key path, so the section goes with its values while
    // "Film 2" stays.
    EXPECT_TRUE(RegDeleteKey(path));
    EXPECT_FALSE(store.contains("PaxScan\\Printers", "Film 1", "IP"));
    EXPECT_EQ(store.get("PaxScan\\Printers", "Film 2", "IP"), "127.0.0.2");
    EXPECT_FALSE(RegDeleteKey(path)) << "gone already";
    // Without the trailing backslash the last part names a single value.
    EXPECT_TRUE(RegDeleteKey("HKCU\\Software\\VB and VBA Program Settings\\PaxScan\\Printers\\Film 2\\IP"));
    EXPECT_FALSE(store.contains("PaxScan\\Printers", "Film 2", "IP"));
}
