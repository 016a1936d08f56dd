/*
 * Opens the preset dialog on a main window whose program folder lists three body parts and checks
 * the way from the preset files into the controls and back. The stored body part index picks the
 * entry on opening, its defaultwl.ini fills the controls, and saving writes the eight lines that
 * new images then take. Other tests delete body parts, switch the mouse tool for drawing regions
 * and restore it on closing, and store the window position. The dialog exists at most once and is
 * reached through PresetsForm::instance(), so a test that opens it again after closing runs the
 * pending events first.
 */
#include "core/appstate.h"
#include "core/language.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "viewer/bodypartcontrols.h"
#include "viewer/bodypartpresets.h"
#include "viewer/presetsform.h"
#include "viewer/viewertools.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Returns the lines of a preset file, or an empty list if it cannot be opened. The file ends with
// a line break, so the split leaves an empty last piece, which is dropped.
QStringList presetLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
    lines.removeLast();
    return lines;
}

// A program folder whose LUT lists Hand, Knee and Default, each with its preset.
struct PresetsFormTest : ::testing::Test
{
    MainWindowFolder folder;
    // Refers into folder and therefore has to be declared after it, since members are set up in
    // the order of their declaration.
    AnsweringBoxes &boxes = folder.boxes;
    std::unique_ptr<MainForm> form;

    // Puts the global state back and writes the files first, because the form and its body part
    // lists are built from them.
    void SetUp() override
    {
        Settings().Language = 1;
        AppState() = ApplicationState();
        Viewer().reset();
        LoadMessages();
        QDir(folder.file("LUT")).removeRecursively();
        WriteTestFile(folder.file("LUT/Bodyparts.ini"), "Hand\r\nKnee\r\nDefault\r\n");
        // The lines hold width | level, enhancement | length, the data values of the rotation and
        // flip entries, the list positions of the same two, the automatic filter and the histogram
        // slider.
        WriteTestFile(folder.file("LUT/Hand/defaultwl.ini"), "-50 | 20\r\n12 | 8\r\n 0 \r\n 1 \r\n 0 \r\n 1 \r\n 2 \r\n 40 \r\n");
        WriteTestFile(folder.file("LUT/Knee/defaultwl.ini"), "100 | -30\r\n25 | 40\r\n 2 \r\n 3 \r\n 2 \r\n 3 \r\n 1 \r\n 70 \r\n");
        WriteTestFile(folder.file("LUT/Default/defaultwl.ini"), "7 | 8\r\n3 | 4\r\n 0 \r\n 0 \r\n 0 \r\n 2 \r\n 0 \r\n 5 \r\n");
        form = std::make_unique<MainForm>();
        form->BodyParts->FillBodyPartLists();
    }
    void TearDown() override
    {
        // A dialog left open by a failed test is deleted while the main form still exists.
        if (PresetsForm *open = PresetsForm::instance())
            delete open;
        form.reset();
        Viewer().reset();
    }
    // Goes through the handler of the main window's button and returns the one open dialog, or
    // null if there is none.
    PresetsForm *openDialog()
    {
        PresetsForm::cmdEditSettings_Click(*form);
        return PresetsForm::instance();
    }
    QStringList names(QComboBox *c) const
    {
        QStringList n;
        for (int i = 0; i < c->count(); ++i)
            n << c->itemText(i);
        return n;
    }
};

} // namespace

TEST_F(PresetsFormTest, OpensOnTheStoredBodyPartWithItsValuesAndTheLanguageTexts)
{
    // Set before opening, because the dialog picks its entry then; index 1 is Knee.
    Settings().BodypartIndex = 1;
    PresetsForm *d = openDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(names(d->cmbBodypart), QStringList({"Hand", "Knee", "Default"}));
    EXPECT_EQ(d->cmbBodypart->currentText(), "Knee");
    EXPECT_EQ(d->txtwindoww->text(), "100");
    EXPECT_EQ(d->txtwindowl->text(), "-30");
    EXPECT_EQ(d->sldEnhance->value(), 25);
    EXPECT_EQ(d->sldLength->value(), 40);
    EXPECT_EQ(d->cboRot->currentIndex(), 2);
    EXPECT_EQ(d->cboFlip->currentIndex(), 3);
    EXPECT_EQ(d->cboAutoFilter->currentIndex(), 1);
    EXPECT_EQ(d->sldHisto->value(), 70);

    // The database is opened here only to look up the expected texts and is closed again right
    // after.
    OpenLanguageDatabase();
    EXPECT_EQ(d->windowTitle(), GetComponentText("PresetsForm"));
    EXPECT_EQ(d->cmdSave->text(), GetComponentText("cmdSave"));
    EXPECT_EQ(d->lblRotation->text(), GetTitleText("lblRotation"));
    EXPECT_EQ(d->cboAutoFilter->itemText(3), GetComponentText("cboAutoFilter.3"));
    EXPECT_EQ(d->cboFlip->itemText(3), GetTitleText("hor / ver"));
    CloseLanguageDatabase();
    EXPECT_EQ(d->Label1->text(), "Autom. Filter:");
    // The rotation entries carry a data value that differs from their position: 90° stands at
    // position 1 but carries 3. For the flips, both numbers are the same.
    const int rotData[4] = {0, 3, 2, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d->cboRot->itemData(i).toInt(), rotData[i]);
        EXPECT_EQ(d->cboFlip->itemData(i).toInt(), i);
    }
    EXPECT_EQ(d->cboRot->itemText(1), QString::fromUtf8("90°"));
    EXPECT_TRUE(boxes.texts.isEmpty());

    // Another choice in the dialog is stored at once; the main window's combo keeps its own.
    const int mainChoice = form->cmbBodypart->currentIndex();
    // Position 0 is Hand, so its width -50 and flip 1 have to replace the values of Knee.
    d->cmbBodypart->setCurrentIndex(0);
    EXPECT_EQ(GetSetting("PaxScan", "Default", "BodypartIndex"), "0");
    EXPECT_EQ(d->txtwindoww->text(), "-50");
    EXPECT_EQ(d->cboFlip->currentIndex(), 1);
    EXPECT_EQ(form->cmbBodypart->currentIndex(), mainChoice);
}

TEST_F(PresetsFormTest, AStoredIndexBeyondTheListOrNoBodyPartsAtAll)
{
    // Three entries make 2 the last valid index, so 3 falls back to the first entry.
    Settings().BodypartIndex = 3;
    PresetsForm *d = openDialog();
    EXPECT_EQ(d->cmbBodypart->currentIndex(), 0);
    EXPECT_EQ(d->txtwindoww->text(), "-50");
    d->close();
    // Closing alone is not enough: the dialog is gone only after the pending events have run.
    QApplication::processEvents();
    ASSERT_EQ(PresetsForm::instance(), nullptr);

    // The dialog takes its names from the main window's combo, so emptying that leaves the dialog
    // without entries, and its boxes stay blank with no message.
    form->cmbBodypart->clear();
    d = openDialog();
    EXPECT_EQ(d->cmbBodypart->count(), 0);
    EXPECT_EQ(d->txtwindoww->text(), "");
    EXPECT_EQ(d->sldEnhance->value(), 0);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(PresetsFormTest, SavingWritesTheEightLinesAndNewImagesTakeThem)
{
    Settings().BodypartIndex = 0;
    PresetsForm *d = openDialog();
    d->txtwindoww->setText("-120");
    // An empty box is written as nothing after the separator, which gives the line "-120 | ".
    d->txtwindowl->setText("");
    d->sldEnhance->setValue(30);
    d->sldLength->setValue(5);
    d->cboRot->setCurrentIndex(1); // 90°
    d->cboFlip->setCurrentIndex(2);
    d->cboAutoFilter->setCurrentIndex(3);
    d->sldHisto->setValue(100);
    d->cmdSave->click();
    EXPECT_TRUE(d->cmdSave->isEnabled());
    EXPECT_EQ(presetLines(folder.file("LUT/Hand/defaultwl.ini")),
              QStringList({"-120 | ", "30 | 5", " 3 ", " 2 ", " 1 ", " 2 ", " 3 ", " 100 "}));
    // The preset is read for the entry chosen in the main window, so Hand has to be chosen there
    // first.
    form->cmbBodypart->setCurrentIndex(0);
    const BodyPartPreset p = form->BodyParts->GetWindowOffset();
    // The rotation comes back as the position 1 and not as the data value 3.
    EXPECT_EQ(p.Rotation, 1);
    EXPECT_EQ(p.Flip, 2);
    EXPECT_EQ(p.WidthOffset, -120);
    EXPECT_EQ(p.AutoFilter, 3);
}

TEST_F(PresetsFormTest, AListedBodyPartWithoutFolderShowsTheDefaultAndASaveCreatesIt)
{
    // Only the folder goes; the name stays listed in Bodyparts.ini.
    QDir(folder.file("LUT/Knee")).removeRecursively();
    Settings().BodypartIndex = 1;
    PresetsForm *d = openDialog();
    // The user is told once, with message 23. Knee stays chosen while the controls show the values
    // of Default.
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], Messages()[23]);
    EXPECT_EQ(d->cmbBodypart->currentText(), "Knee");
    EXPECT_EQ(d->txtwindoww->text(), "7");
    EXPECT_EQ(d->cboFlip->currentIndex(), 2);

    d->cmdSave->click();
    EXPECT_TRUE(QFileInfo::exists(folder.file("LUT/Knee/defaultwl.ini")));
    EXPECT_EQ(presetLines(folder.file("LUT/Knee/defaultwl.ini")).value(0), "7 | 8");
    // The name is listed once more everywhere, as a new body part is.
    const QStringList expected{"Hand", "Knee", "Default", "Knee"};
    EXPECT_EQ(names(d->cmbBodypart), expected);
    EXPECT_EQ(names(form->cmbBodypart), expected);
    EXPECT_EQ(form->BodyParts->BodyPartNames(), expected);
    // Bodyparts.ini stays as it was.
    EXPECT_EQ(BodyPartPresets::ReadBodypartsIni(folder.file("LUT/Bodyparts.ini")), QStringList({"Hand", "Knee", "Default"}));
}

TEST_F(PresetsFormTest, DeletingRemovesTheFolderAndTheEntryEverywhere)
{
    WriteTestFile(folder.file("LUT/Default/bodyroi.ini"), "[ROIRECT]\r\nX=1\r\n");
    // A read-only file in the folder, so that deleting has to cope with one.
    QFile::setPermissions(folder.file("LUT/Default/bodyroi.ini"), QFileDevice::ReadOwner);
    Settings().BodypartIndex = 2;
    PresetsForm *d = openDialog();
    ASSERT_EQ(d->cmbBodypart->currentText(), "Default");
    d->cmdDelete_Click();
    EXPECT_FALSE(QFileInfo::exists(folder.file("LUT/Default")));
    EXPECT_EQ(names(d->cmbBodypart), QStringList({"Hand", "Knee"}));
    EXPECT_EQ(names(form->cmbBodypart), QStringList({"Hand", "Knee"}));
    EXPECT_EQ(form->lstBodypart->count(), 2);
    // Only the lists and the folder lose the entry; the ini file keeps its three names.
    EXPECT_EQ(BodyPartPresets::ReadBodypartsIni(folder.file("LUT/Bodyparts.ini")).size(), 3);
    d->close();
    QApplication::processEvents();
    // The stored index now lies beyond the list: the first entry is chosen.
    d = openDialog();
    EXPECT_EQ(d->cmbBodypart->currentText(), "Hand");
}

TEST_F(PresetsFormTest, TheRegionButtonsAndTheToolRestoredOnClosing)
{
    // The first opening records this tool. The region buttons change it afterwards, and closing
    // brings it back.
    ViewerTools::SetCurrentTool(ViewerTool::Pan);
    PresetsForm *d = openDialog();
    d->cmdAutoROI->click();
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::BodyPartRect);
    EXPECT_EQ(PresetsForm::CurrentBodyPart(), d->cmbBodypart->currentText());
    d->cmdROI_Click();
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::PresetsRoi);
    // The button again while the dialog is open: the same dialog, the tool from before stays recorded.
    EXPECT_EQ(openDialog(), d);

    const QString roi = folder.file("LUT/" + d->cmbBodypart->currentText() + "/bodyroi.ini");
    WriteTestFile(roi, "[ROIRECT]\r\nX=1\r\n");
    QFile::setPermissions(roi, QFileDevice::ReadOwner);
    d->cmdClearROI->click();
    EXPECT_FALSE(QFileInfo::exists(roi));
    d->cmdClearROI->click(); // nothing left to delete: no harm

    d->cmdClose->click();
    QApplication::processEvents();
    EXPECT_EQ(PresetsForm::instance(), nullptr);
    EXPECT_EQ(PresetsForm::CurrentBodyPart(), "");
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::Pan);

    // The touch panel's opening records nothing: closing brings back the tool of the earlier opening.
    ViewerTools::SetCurrentTool(ViewerTool::Magnifier);
    bool wasModal = false;
    // The click below opens a modal dialog and does not return until it is closed. The timer is
    // therefore set up beforehand and fires inside the dialog's own event loop, where it presses
    // the buttons.
    QTimer::singleShot(0, [&] {
        if (PresetsForm *modal = PresetsForm::instance()) {
            wasModal = modal->isModal();
            modal->cmdAutoROI->click();
            modal->cmdClose->click();
        }
    });
    form->cmdTouchEditSettings->click();
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(PresetsForm::instance(), nullptr);
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::Pan);
}

TEST_F(PresetsFormTest, KeysOfTheBoxesAndListsAndThePositionOfTheDialog)
{
    PresetsForm *d = openDialog();
    d->txtwindoww->clear();
    // The box takes digits and the leading minus; the letters and the point are dropped.
    QTest::keyClicks(d->txtwindoww, "-1a2.b3");
    EXPECT_EQ(d->txtwindoww->text(), "-123");
    QTest::keyClick(d->txtwindoww, Qt::Key_Backspace);
    EXPECT_EQ(d->txtwindoww->text(), "-12");
    // Neither the arrow key nor a letter may change these lists, although an ordinary combo box
    // would move its choice.
    for (QComboBox *c : {d->cmbBodypart, d->cboRot, d->cboFlip}) {
        const int before = c->currentIndex();
        QTest::keyClick(c, Qt::Key_Down);
        QTest::keyClick(c, Qt::Key_K);
        EXPECT_EQ(c->currentIndex(), before) << c->objectName().toStdString();
    }

    d->move(300, 200);
    const QRect placed = d->geometry();
    d->cmdClose->click();
    QApplication::processEvents();
    const WindowSettings ws = GetWindowSettings("PresetsForm");
    // The position is stored as 15 times the pixel value, so a left edge at 300 is saved as 4500.
    EXPECT_EQ(ws.Left, placed.left() * 15);
    EXPECT_EQ(ws.Top, placed.top() * 15);
    EXPECT_EQ(ws.Width, placed.width() * 15);
    d = openDialog();
    EXPECT_EQ(d->pos(), placed.topLeft());
}
