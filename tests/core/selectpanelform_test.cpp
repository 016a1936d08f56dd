/*
 * Fills in the panel selection form and calls its click methods directly, then checks what reached
 * Settings(), PanelState() and the settings store. The folder and the model are stored together or
 * not at all, depending on whether the serial number suits the model.
 */
#include "acquisition/selectpanelform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

TEST(SelectPanelFormTest, OkStoresFolderTogetherWithTheModel)
{
    TempProgramFolder folder(false);
    struct Case { int model; const char *serial; bool stored; };
    for (const Case c : {Case{0, "1234-56", true}, Case{1, "1234567", true}, Case{1, "123456", false}}) {
        // Stored keys and global state are cleared for each case, so a value from the case before
        // cannot pass for a new one.
        SettingsStore::instance().deleteKey("PaxScan", "Scanner", "VarianPath");
        SettingsStore::instance().deleteKey("PaxScan", "Scanner", "PaxScanIndex");
        Settings() = ProgramSettings();
        PanelState() = PanelStateData();
        SelectPanelForm form;
        form.cboPanMod->setCurrentIndex(c.model);
        form.txtSerial->setText(c.serial);
        form.cmdOK_Click();
        // The chosen model is set even when the serial number is refused; only storing it depends
        // on the number.
        EXPECT_EQ(Settings().PaxScanIndex, c.model) << c.serial;
        if (c.stored) {
            EXPECT_EQ(Settings().VarianPath, QString("C:\\IMAGERs\\") + c.serial);
            EXPECT_EQ(PanelState().PanelSerialNumber, c.serial);
            EXPECT_EQ(GetSetting("PaxScan", "Scanner", "VarianPath"), Settings().VarianPath);
            EXPECT_EQ(GetSetting("PaxScan", "Scanner", "PaxScanIndex"), QString::number(c.model));
        } else {
            EXPECT_TRUE(Settings().VarianPath.isEmpty());
            EXPECT_FALSE(SettingsStore::instance().contains("PaxScan", "Scanner", "VarianPath"));
            EXPECT_FALSE(SettingsStore::instance().contains("PaxScan", "Scanner", "PaxScanIndex"));
        }
    }
}

TEST(SelectPanelFormTest, SerialTakesDigitsAndOneDashOnly)
{
    TempProgramFolder folder(false);
    SelectPanelForm form;
    // The letters, the space and the second dash are dropped. The text is then full at seven
    // characters, so 789 is dropped too.
    QTest::keyClicks(form.txtSerial, "12a-3 -4x56789");
    EXPECT_EQ(form.txtSerial->text(), "12-3456");
    QTest::keyClicks(form.cboPanMod, "P");
    EXPECT_EQ(form.cboPanMod->currentIndex(), 0);
    EXPECT_EQ(form.cboPanMod->count(), 2);
    Settings() = ProgramSettings();
    form.cmdLater_Click();
    EXPECT_TRUE(Settings().VarianPath.isEmpty());
}
