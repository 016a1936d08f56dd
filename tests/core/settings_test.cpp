/*
 * Checks how LoadSettings turns stored texts into the fields of the global Settings() and what
 * SaveSettings writes back. Most values pass through the shared SettingsStore, while the lock
 * flags are kept in rozivade.dat. Tests store a text, load, and compare the field, or change a
 * field, save, and read the stored text. The last two tests count the store's writes to show that
 * a full save or a nested batch reaches the disk once.
 */
#include "core/errorlog.h"
#include "core/settings.h"
#include "platform/inifile.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QFile>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Settings() lives for the whole test program: each case starts from the initial values.
struct FreshSettings : ::testing::Test
{
    // The test framework builds a new fixture object for each test, so every test has its own
    // program folder, made before SetUp runs.
    TempProgramFolder folder{false};
    void SetUp() override { Settings() = ProgramSettings(); }
    static void store(const char *section, const char *key, const QString &value)
    {
        SaveSetting("PaxScan", section, key, value);
    }
};

} // namespace

TEST_F(FreshSettings, EmptyStoreGivesEveryDefault)
{
    QWidget window;
    // The window starts away from the corner, so the position 0,0 checked below can only come from
    // LoadSettings.
    window.move(300, 200);
    LoadSettings(&window);
    const ProgramSettings &s = Settings();
    EXPECT_EQ(s.StudyDelete, 3);
    EXPECT_EQ(s.Modality_Index, 4);
    EXPECT_EQ(s.PixelPitch, "0.127");
    EXPECT_EQ(s.Modality_Handle, "DX");
    EXPECT_EQ(s.SOPClassUID, "1.2.840.10008.5.1.4.1.1.1.1");
    EXPECT_EQ(s.PaxScanIndex, -1);
    EXPECT_EQ(s.FrameRate, "1.000");
    EXPECT_EQ(s.TimeOutMax, 3000);
    // PaxScanIndex is -1 here, neither 0 nor 1, so the delay is the one for other panels.
    EXPECT_EQ(s.TimerDelay, 200);
    EXPECT_FALSE(s.AutoCalibrate);
    EXPECT_TRUE(s.VerticalRuler);
    EXPECT_EQ(s.FontType, "Arial");
    EXPECT_EQ(s.FontSize, 48);
    EXPECT_FALSE(s.FontBold);
    EXPECT_EQ(s.ImageStorageDir, folder.file("dcmimg/"));
    EXPECT_EQ(s.T1bUc, 1);
    EXPECT_EQ(s.T2bCu, 1);
    EXPECT_EQ(s.T3CbU, 1);
    EXPECT_EQ(s.T4rs4, 1);
    EXPECT_EQ(window.pos(), QPoint(0, 0));
    EXPECT_EQ(s.Language, 0); // read at start-up, not here
}

TEST_F(FreshSettings, TimerDelayIsNormalisedByPanelKind)
{
    // Delays from 10 to 500 are kept. Others are replaced by a value for the panel: 250 for panel
    // 0, 100 for panel 1 and 200 for other numbers. So 9 on panel 0 gives 250 and 501 on panel 1
    // gives 100. A text that is no number is replaced in the same way.
    struct Case { const char *stored, *panel; int expected; };
    const Case cases[] = {
        {"9", "0", 250}, {"10", "0", 10}, {"500", "1", 500}, {"501", "1", 100}, {"0", "-1", 200},
        {"abc", "0", 250}, {"600", "7", 200},
    };
    for (const Case &c : cases) {
        Settings() = ProgramSettings();
        store("Scanner", "TimerDelay", c.stored);
        store("Scanner", "PaxScanIndex", c.panel);
        LoadSettings();
        EXPECT_EQ(Settings().TimerDelay, c.expected) << c.stored << " panel " << c.panel;
    }
}

TEST_F(FreshSettings, ConversionsOfStoredTexts)
{
    struct Case { const char *section, *key, *stored; std::function<bool()> check; };
    // s refers to the one global object. The assignments in the loop change it in place, so each
    // check sees the values just loaded; a copy would keep the old ones.
    const ProgramSettings &s = Settings();
    // TimeOutMax is the stored number times 100: 30 gives 3000. 30000000 would give 3,000,000,000,
    // which is more than the 2,147,483,647 of a signed 32-bit number, so the field stays 0. A text
    // that cannot be converted gives 0 or false, not the default of a missing key.
    const Case cases[] = {
        {"Scanner", "TimeOutMax", "30", [&] { return s.TimeOutMax == 3000; }},
        {"Scanner", "TimeOutMax", "0", [&] { return s.TimeOutMax == 0; }},
        {"Scanner", "TimeOutMax", "30000000", [&] { return s.TimeOutMax == 0; }}, // product beyond 32 bits
        {"GUI", "VerticalRuler", "True", [&] { return s.VerticalRuler; }},
        {"GUI", "VerticalRuler", "-1", [&] { return s.VerticalRuler; }},
        {"GUI", "VerticalRuler", "1", [&] { return s.VerticalRuler; }},
        {"GUI", "VerticalRuler", "False", [&] { return !s.VerticalRuler; }},
        {"GUI", "VerticalRuler", "abc", [&] { return !s.VerticalRuler; }}, // no value: stays false
        {"Image", "StudyDelete", "abc", [&] { return s.StudyDelete == 0; }},
        {"Image", "StudyDelete", "70000", [&] { return s.StudyDelete == 0; }}, // beyond 16 bits
        {"Image", "StudyDelete", " 5 ", [&] { return s.StudyDelete == 5; }},
        {"Image", "StudyDelete", "2.5", [&] { return s.StudyDelete == 2; }}, // halves to even
        {"Image", "StudyDelete", "3.5", [&] { return s.StudyDelete == 4; }},
        {"Corvalink", "ReceivingPort", "104", [&] { return s.ReceivingPort == 104; }},
        {"Scanner", "AutoCalibrate", "1", [&] { return s.AutoCalibrate; }},
    };
    for (const Case &c : cases) {
        SettingsStore::instance().deleteKey("PaxScan", c.section, c.key);
        // Without this reset, a field that LoadSettings failed to set could still hold the
        // expected value from the case before.
        Settings() = ProgramSettings();
        store(c.section, c.key, c.stored);
        LoadSettings();
        EXPECT_TRUE(c.check()) << c.section << "/" << c.key << " = " << c.stored;
        EXPECT_EQ(Settings().FontType, "Arial") << "later keys are still read after " << c.key;
    }
}

TEST_F(FreshSettings, ImageStorageDirEndsInSlashAndEmptyMeansDefault)
{
    struct Case { QString stored, expected; };
    // A slash is added only where it is missing, and a text of spaces counts as empty. In the last
    // case driveRoot takes the place of the drive letter and backslashes become slashes.
    const Case cases[] = {
        {"/data/images", "/data/images/"},
        {"/data/images/", "/data/images/"},
        {"", folder.file("dcmimg/")},
        {"  ", folder.file("dcmimg/")},
        {"D:\\Bilder\\", ProgramFolder::driveRoot() + "/Bilder/"},
    };
    for (const Case &c : cases) {
        store("Position", "ImageStorageDir", c.stored);
        // Settings() is not reset between these cases, so the empty text also has to replace the
        // folder loaded just before it.
        LoadSettings();
        EXPECT_EQ(Settings().ImageStorageDir, c.expected) << c.stored.toStdString();
    }
}

TEST_F(FreshSettings, LockFlagsComeFromRozivadeAndSaveWritesThem)
{
    // Only this one flag is in the file. T1bUc is missing and so loads as 1.
    IniFile::WritePrivateProfileString("Rozivade", "T2bCu", "0", folder.file("rozivade.dat"));
    LoadSettings();
    EXPECT_EQ(Settings().T1bUc, 1);
    EXPECT_EQ(Settings().T2bCu, 0);
    Settings().T4rs4 = 0;
    SaveSettings();
    // The x would come back if the key were missing, so both results prove that SaveSettings wrote
    // the flag, even the one that was never in the file.
    EXPECT_EQ(IniFile::GetPrivateProfileString("Rozivade", "T4rs4", "x", folder.file("rozivade.dat")), "0");
    EXPECT_EQ(IniFile::GetPrivateProfileString("Rozivade", "T1bUc", "x", folder.file("rozivade.dat")), "1");
}

TEST_F(FreshSettings, SaveWritesTheWrittenFormsAndLeavesOtherOwnersKeys)
{
    LoadSettings();
    ProgramSettings &s = Settings();
    s.VerticalRuler = true;
    s.FontBold = false;
    s.AutoCalibrate = true;
    s.BodypartIndex = 5;
    // This value and BodypartIndex are changed on purpose: their keys must stay absent below
    // although the fields no longer hold their defaults.
    s.TimerDelay = 77;
    s.LocalAET = "XRAY";
    QWidget window;
    window.move(10, 20);
    SaveSettings(&window);
    // Truth values have two written forms: True or False for this key and FontBold, but 1 for
    // AutoCalibrate.
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "VerticalRuler"), "True");
    EXPECT_EQ(GetSetting("PaxScan", "Printers", "FontBold"), "False");
    EXPECT_EQ(GetSetting("PaxScan", "Scanner", "AutoCalibrate"), "1");
    EXPECT_EQ(GetSetting("PaxScan", "Corvalink", "LocalAET"), "XRAY");
    // The position is stored in units of 15 to the pixel: 10 becomes 150 and 20 becomes 300.
    EXPECT_EQ(GetSetting("PaxScan", "Position", "x"), "150");
    EXPECT_EQ(GetSetting("PaxScan", "Position", "y"), "300");
    for (const char *key : {"BodypartIndex", "TimerDelay", "PixelPitch", "FrameRate", "crntModeSelect", "TimeOutMax",
                            "SearchByPatient"})
        for (const char *section : {"Default", "Scanner", "Image", "Query"})
            EXPECT_FALSE(SettingsStore::instance().contains("PaxScan", section, key)) << section << "/" << key;
    // What was saved reads back the same.
    Settings() = ProgramSettings();
    LoadSettings();
    EXPECT_TRUE(Settings().AutoCalibrate);
    EXPECT_EQ(Settings().LocalAET, "XRAY");
}

TEST_F(FreshSettings, SaveIsOneWriteOfTheWholeSet)
{
    LoadSettings();
    SettingsStore &store = SettingsStore::instance();
    SaveSettings(nullptr); // every key exists from here on
    Settings().LocalAET = "ROOM2";
    Settings().Institution = "Tierklinik";
    // The count includes the saves made so far, so only the difference is compared.
    const qint64 before = store.writeCount();
    SaveSettings(nullptr);
    EXPECT_EQ(store.writeCount(), before + 1);
    // What another reader of the file sees is the new set, complete.
    SettingsStore::instance().reload();
    // After the reload the values come from the file, so a change kept only in memory would fail
    // here.
    EXPECT_EQ(GetSetting("PaxScan", "Corvalink", "LocalAET"), "ROOM2");
    EXPECT_EQ(GetSetting("PaxScan", "Image", "Institution"), "Tierklinik");
}

TEST_F(FreshSettings, ABatchKeepsItsChangesUntilItEndsAndNests)
{
    SettingsStore &store = SettingsStore::instance();
    // Outside a batch this is written at once. The 1 is the value that must still be on disk while
    // the batch is open.
    SaveSetting("PaxScan", "GUI", "WinLeft", "1");
    const QString path = store.filePath();
    // Reads the file anew at each call and so goes past the values the store holds in memory.
    auto onDisk = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const qint64 before = store.writeCount();
    {
        // A batch lasts as long as its object. The end of the inner one writes nothing, because
        // the outer one is still open.
        SettingsStore::Batch outer;
        SaveSetting("PaxScan", "GUI", "WinLeft", "2");
        {
            SettingsStore::Batch inner;
            SaveSetting("PaxScan", "GUI", "WinTop", "3");
            // Deleting a key that was never stored inside a batch causes no write of its own
            // either.
            store.deleteKey("PaxScan", "GUI", "Nothing");
        }
        EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinTop"), "3"); // read back from memory
        EXPECT_TRUE(onDisk().contains("WinLeft=1"));
        EXPECT_FALSE(onDisk().contains("WinTop"));
        EXPECT_EQ(store.writeCount(), before);
    }
    // The end of the outer batch writes the changes of both levels together, in a single write.
    EXPECT_EQ(store.writeCount(), before + 1);
    EXPECT_TRUE(onDisk().contains("WinLeft=2"));
    EXPECT_TRUE(onDisk().contains("WinTop=3"));
}
