/*
 * Checks that settings are found whatever the case of key, section and name, and that deleting one
 * section spares its neighbour. Both tests use the one shared store, so each sets up a
 * TempProgramFolder before touching it.
 */
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <gtest/gtest.h>

TEST(SettingsStore, NamesCompareWithoutCaseAndKeepLastSpelling)
{
    TempProgramFolder folder(false);
    auto &s = SettingsStore::instance();
    EXPECT_EQ(s.get("PaxScan", "Scanner", "Debug", "0"), "0");
    ASSERT_TRUE(s.set("PaxScan", "Scanner", "Debug", "1"));
    EXPECT_EQ(s.get("paxscan", "SCANNER", "debug"), "1");
    ASSERT_TRUE(s.set("PAXSCAN", "scanner", "DEBUG", "2"));
    // A single entry shows that the second write replaced the first, spelling included, instead of
    // adding a twin.
    EXPECT_EQ(s.keys("PaxScan", "Scanner"), QStringList{"DEBUG"});
    s.reload(); // survives a new read of the file
    EXPECT_EQ(s.get("PaxScan", "Scanner", "Debug"), "2");
}

TEST(SettingsStore, SubKeySectionsDeleteWhole)
{
    TempProgramFolder folder(false);
    auto &s = SettingsStore::instance();
    s.set("PaxScan\\Printers", "Film 1", "IP", "127.0.0.1");
    s.set("PaxScan\\Printers", "Film 1", "Port", "104");
    s.set("PaxScan\\Printers", "Film 2", "IP", "127.0.0.2");
    EXPECT_TRUE(s.deleteSection("PaxScan\\Printers", "film 1"));
    EXPECT_EQ(s.get("PaxScan\\Printers", "Film 1", "Port", "none"), "none");
    EXPECT_EQ(s.get("PaxScan\\Printers", "Film 2", "IP"), "127.0.0.2");
    // The section is already gone, so a second delete reports false.
    EXPECT_FALSE(s.deleteSection("PaxScan\\Printers", "Film 1"));
}
