/*
 * Starts the main window on a stored body part index and follows that index through the combo, the
 * list, the filter label and the preset that the image creator reads. It then steps the choice
 * with the list buttons and checks that the setting follows.
 */
#include "acquisition/dicomimagecreator.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "viewer/bodypartcontrols.h"
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// The main window's load in a program folder with the shipped presets.
struct MainFormBodyParts : ::testing::Test
{
    MainWindowFolder folder;

    void SetUp() override
    {
        // The application state is global, so each test starts from a fresh one.
        AppState() = ApplicationState();
        // Replaces the registration by a function that just reports success.
        Services().RegTifLibrary = [](MainWindow &) { return true; };
    }
};

} // namespace

TEST_F(MainFormBodyParts, StartListsTheShippedPresetsAndNewImagesTakeTheChosenOne)
{
    // The index has to be stored before Form_Load reads it. It counts from 0, so 1 means the
    // second entry.
    SaveSetting("PaxScan", "Default", "BodypartIndex", "1");
    MainForm form;
    form.Form_Load();
    ASSERT_TRUE(form.BodyParts && form.ImageCreator);
    EXPECT_EQ(form.BodyParts->BodyPartNames(), BodyPartPresets::ListedBodyParts());
    EXPECT_EQ(form.cmbBodypart->count(), form.lstBodypart->count());
    EXPECT_GE(form.cmbBodypart->count(), 20);
    EXPECT_EQ(form.cmbBodypart->currentIndex(), 1);
    EXPECT_EQ(form.lstBodypart->currentRow(), 1);
    EXPECT_EQ(form.lblCurFilter->text(), form.cmbBodypart->itemText(1));

    // The creator asks the combo for its preset.
    const QString name = form.cmbBodypart->itemText(1);
    EXPECT_EQ(form.ImageCreator->GetWindowOffset(), BodyPartPresets::ReadPreset(name));
    EXPECT_EQ(form.ImageCreator->GetWindowOffset().Name, name);

    // Stepping with the list buttons stores the choice at once.
    form.cmdListDown->click();
    EXPECT_EQ(form.cmbBodypart->currentIndex(), 2);
    EXPECT_EQ(GetSetting("PaxScan", "Default", "BodypartIndex"), "2");
    EXPECT_EQ(form.lblCurFilter->text(), form.cmbBodypart->itemText(2));
    EXPECT_EQ(form.ImageCreator->GetWindowOffset().Name, form.cmbBodypart->itemText(2));
    // Two steps up lead from index 2 back to 0, the first entry.
    form.cmdListUp->click();
    form.cmdListUp->click();
    EXPECT_EQ(form.cmbBodypart->currentIndex(), 0);
    EXPECT_EQ(Settings().BodypartIndex, 0);
}
