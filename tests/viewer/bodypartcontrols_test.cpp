/*
 * Drives BodyPartControls with real Qt widgets and a small set of presets in a temporary program
 * folder. The fixture lays out the files, connects the controls and imitates the loading of the
 * window through fill; the tests then change the combo box or call the click handlers directly.
 * They check the widgets, the global settings, the stored setting and the image handed in through
 * callbacks. Most tests call fill first, because the lists are empty until then.
 */
#include "core/settings.h"
#include "platform/libimage.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "viewer/bodypartcontrols.h"
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

class BodyPartControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder comes first, since the files below are written into it and the controls look
        // for their presets there.
        m_pf = std::make_unique<TempProgramFolder>(false);
        m_oldIndex = Settings().BodypartIndex;
        // Gone gets no folder and must drop out of the lists, which leaves Thorax 0, Abdomen 1 and
        // Skull 2.
        WriteTestFile(m_pf->file("LUT/Bodyparts.ini"), "Thorax\r\nAbdomen\r\nGone\r\nSkull\r\n");
        WriteTestFile(m_pf->file("LUT/Thorax/defaultwl.ini"), "-100 | 10\r\n15 | 8\r\n 3 \r\n 1 \r\n 1 \r\n 1 \r\n 0 \r\n 0 \r\n");
        WriteTestFile(m_pf->file("LUT/Abdomen/defaultwl.ini"), "-300 | -20\r\n5 | 20\r\n 0 \r\n 2 \r\n 0 \r\n 2 \r\n 1 \r\n 0 \r\n");
        QDir().mkpath(m_pf->file("LUT/Skull")); // a folder without preset file
        m_controls = std::make_unique<BodyPartControls>(&m_combo, &m_list, &m_label);
        // The controls ask this callback whether the window is loading, so a test can switch
        // between loading and user input through m_loading.
        m_controls->IsLoading = [this] { return m_loading; };
        m_controls->Connect();
    }
    void TearDown() override
    {
        // Settings() is global and not covered by the temporary folder, so the index is put back
        // by hand. The controls go before the folder whose files they use.
        Settings().BodypartIndex = m_oldIndex;
        m_controls.reset();
        m_pf.reset();
    }
    void fill(qint16 index)
    {
        Settings().BodypartIndex = index;
        // The flag is up only during the fill, so the selection made there does not count as a
        // user's choice, while later changes do.
        m_loading = true;
        m_controls->FillBodyPartLists();
        m_loading = false;
    }

    std::unique_ptr<TempProgramFolder> m_pf;
    QComboBox m_combo;
    QListWidget m_list;
    QLabel m_label;
    std::unique_ptr<BodyPartControls> m_controls;
    bool m_loading = false;
    qint16 m_oldIndex = 0;
};

} // namespace

TEST_F(BodyPartControlsTest, StartListsNamesWithFoldersAndSelectsTheStoredIndex)
{
    // Index 2 counts the listed names, not the lines of Bodyparts.ini, where the third line is
    // Gone.
    fill(2);
    EXPECT_EQ(m_controls->BodyPartNames(), (QStringList{"Thorax", "Abdomen", "Skull"}));
    EXPECT_EQ(m_list.count(), 3);
    EXPECT_EQ(m_combo.currentIndex(), 2);
    EXPECT_EQ(m_list.currentRow(), 2);
    // While the window loads the choice is not written back.
    EXPECT_FALSE(SettingsStore::instance().contains("PaxScan", "Default", "BodypartIndex"));
}

TEST_F(BodyPartControlsTest, StoredIndexBeyondTheListSelectsTheFirst)
{
    fill(9);
    EXPECT_EQ(m_combo.currentIndex(), 0);
    EXPECT_EQ(m_list.currentRow(), 0);
}

TEST_F(BodyPartControlsTest, ChoosingWritesTheIndexAndFollowsInTheTouchList)
{
    fill(0);
    // Outside loading, a change of the combo box must reach the global setting, the settings
    // store, the touch list and its label.
    m_combo.setCurrentIndex(1);
    EXPECT_EQ(Settings().BodypartIndex, 1);
    EXPECT_EQ(GetSetting("PaxScan", "Default", "BodypartIndex"), "1");
    EXPECT_EQ(m_list.currentRow(), 1);
    EXPECT_EQ(m_label.text(), "Abdomen");

    m_controls->cmdListDown_Click();
    EXPECT_EQ(m_combo.currentIndex(), 2);
    m_controls->cmdListDown_Click(); // at the end
    EXPECT_EQ(m_combo.currentIndex(), 2);
    EXPECT_EQ(GetSetting("PaxScan", "Default", "BodypartIndex"), "2");
    // From 2 the three clicks lead to 1, 0 and again 0: the ends hold and do not wrap around.
    m_controls->cmdListUp_Click();
    m_controls->cmdListUp_Click();
    m_controls->cmdListUp_Click(); // at the start
    EXPECT_EQ(m_combo.currentIndex(), 0);
    EXPECT_EQ(m_label.text(), "Thorax");

    // A click in the touch list changes only its label.
    m_list.setCurrentRow(2);
    // From here the two selections differ: the label and TouchListBodyPart follow the touch list
    // with Skull, while GetWindowOffset and the stored index stay with the combo box and Thorax.
    EXPECT_EQ(m_label.text(), "Skull");
    EXPECT_EQ(m_combo.currentIndex(), 0);
    EXPECT_EQ(Settings().BodypartIndex, 0);
    EXPECT_EQ(m_controls->TouchListBodyPart(), "Skull");
    EXPECT_EQ(m_controls->GetWindowOffset().Name, "Thorax");
}

TEST_F(BodyPartControlsTest, KeysDoNotChangeTheCombo)
{
    fill(0);
    // A plain QComboBox would move to Abdomen on Down and jump to Skull on S.
    QTest::keyClick(&m_combo, Qt::Key_Down);
    QTest::keyClick(&m_combo, Qt::Key_S);
    EXPECT_EQ(m_combo.currentIndex(), 0);
}

TEST_F(BodyPartControlsTest, PresetOfTheComboAndEdgeValues)
{
    fill(1);
    const BodyPartPreset p = m_controls->GetWindowOffset();
    EXPECT_EQ(p.Name, "Abdomen");
    EXPECT_EQ(p.WidthOffset, -300);
    EXPECT_EQ(p.LevelOffset, -20);
    EXPECT_EQ(p.Flip, 2);
    EXPECT_EQ(p.AutoFilter, 1);
    EXPECT_EQ(m_controls->GetEdgeValues(), std::make_pair(5, 20));
    m_combo.setCurrentIndex(2); // Skull: folder without preset file
    // A missing preset file gives the default preset, so even the name is not Skull.
    EXPECT_EQ(m_controls->GetWindowOffset(), BodyPartPreset());
    EXPECT_EQ(m_controls->GetEdgeValues(), std::make_pair(0, 0));
}

TEST_F(BodyPartControlsTest, ApplySetsNameAndDisplayStateOfTheDisplayedImage)
{
    fill(0);
    auto img = std::make_shared<LibImage>();
    // Starting from 0 makes sure that the 1.5 below comes from the preset.
    img->setDisplayEdgeStrength(0.0);
    m_controls->cmdApply_Click(); // empty viewer: nothing to change, no failure
    m_controls->DisplayedImage = [&] { return img; };
    const double centre = img->WindowCenter();
    m_controls->cmdApply_Click();
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0019).toText(), "Thorax");
    // The file holds tenths: 15 becomes 1.5. The length 8 is taken as it is.
    EXPECT_DOUBLE_EQ(img->DisplayEdgeStrength(), 1.5);
    EXPECT_EQ(img->DisplayEdgeLength(), 8);
    EXPECT_EQ(img->DisplayRotation(), 1); // list position of line 5
    EXPECT_EQ(img->DisplayFlip(), 1);
    EXPECT_DOUBLE_EQ(img->WindowCenter(), centre); // the offsets act only at creation

    m_combo.setCurrentIndex(1);
    // The touch button applies the newly chosen preset over the old one: rotation goes from 1 to 0
    // and flip from 1 to 2.
    m_controls->cmdTouchFilterOK_Click();
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0019).toText(), "Abdomen");
    EXPECT_EQ(img->DisplayRotation(), 0);
    EXPECT_EQ(img->DisplayFlip(), 2);
}

TEST_F(BodyPartControlsTest, TouchResetTakesTheEdgeValuesAndResets)
{
    fill(1);
    int resets = 0;
    m_controls->ResetImages = [&] { ++resets; };
    m_controls->cmdTouchReset_Click(); // no current image: nothing happens
    EXPECT_EQ(resets, 0);
    auto img = std::make_shared<LibImage>();
    // Turned off so that the check at the end shows the reset turning it on.
    img->setFitToCell(false);
    m_controls->CurrentImage = [&] { return img; };
    m_controls->ActiveViewerImage = [&] { return img; };
    m_controls->cmdTouchReset_Click();
    EXPECT_EQ(resets, 1);
    // Abdomen's second line is "5 | 20": strength 5 becomes 0.5, length stays 20.
    EXPECT_DOUBLE_EQ(img->DisplayEdgeStrength(), 0.5);
    EXPECT_EQ(img->DisplayEdgeLength(), 20);
    EXPECT_TRUE(img->FitToCell());
}

TEST_F(BodyPartControlsTest, DialogChangesTheLists)
{
    fill(0);
    m_controls->AppendBodyPart("Pelvis");
    EXPECT_EQ(m_list.count(), 4);
    EXPECT_EQ(m_combo.itemText(3), "Pelvis");
    // Taking out Abdomen moves Skull from 2 to 1 and Pelvis from 3 to 2, in the names and the
    // touch list alike.
    m_controls->RemoveBodyPartAt(1);
    EXPECT_EQ(m_controls->BodyPartNames(), (QStringList{"Thorax", "Skull", "Pelvis"}));
    EXPECT_EQ(m_list.item(1)->text(), "Skull");
    m_controls->RemoveBodyPartAt(7); // beyond the list: nothing
    EXPECT_EQ(m_list.count(), 3);
}

TEST_F(BodyPartControlsTest, LutStateOnlyToggles)
{
    EXPECT_FALSE(m_controls->LUTStateFlag);
    m_controls->LUTState_Click();
    EXPECT_TRUE(m_controls->LUTStateFlag);
}
