/*
 * Checks the review window, which shows the images selected for the clean-up as a tree of
 * patients, study dates and images. A test stores patients and images, builds the selection with
 * select(), creates the form and calls Timer1_Timer by hand, which reads the shared selection and
 * fills the tree; without a selection the tree stays empty. Each node carries a key whose
 * beginning tells its kind, and the preview is chosen by that key. The last test takes the whole
 * way through the clean-up window and its modal dialog.
 */
#include "cleanupfixture.h"
#include "database/cleanupform.h"
#include "database/localqueryform.h"
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The key is stored in column 0 under its own role, apart from the text shown, for example "PAT2"
// for a patient and "IMG1.2" for an image.
QString keyOf(const QTreeWidgetItem *node)
{
    return node->data(0, LocalQueryForm::KeyRole).toString();
}

// "text [count]" of each child of node, or of the top level for nullptr.
QStringList texts(QTreeWidget *tree, QTreeWidgetItem *node = nullptr)
{
    QStringList out;
    const int n = node ? node->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem *c = node ? node->child(i) : tree->topLevelItem(i);
        // Only patient nodes fill the image column, so a patient reads "1 [4]" while a study or an
        // image reads as its bare date or time.
        out << c->text(0) + (c->text(LocalQueryForm::PL_IMAGES).isEmpty() ? "" : " [" + c->text(LocalQueryForm::PL_IMAGES) + "]");
    }
    return out;
}

} // namespace

class LocalQueryTree : public CleanUpFixture
{
protected:
    // Counts back from the same day that select() uses, so the expected dates and the limits of
    // the selection agree.
    QString shortDate(int daysAgo) const { return today.addDays(-daysAgo).toString("dd.MM.yyyy"); }
    // The number of weeks matters for OlderThanAge; the other selections here are built with 0.
    void select(int index, qint16 weeks = 0)
    {
        CleanUpState().build(CleanUpSelection(index, weeks, today));
    }
};

TEST_F(LocalQueryTree, PatientsStudiesAndImagesInTheOrderOfTheSelection)
{
    addPatient("1", "Smith", "Rex");
    addPatient("2", "Adams", "Bella", "2019-07-12");
    addPatient("3", "Smith", "Rex"); // the same names under another ID
    addImage("1.1", "1", "Smith", "Rex", 30, "09:00:00");
    addImage("1.2", "1", "Smith", "Rex", 30, "09:05:00");
    addImage("3.1", "3", "Smith", "Rex", 20, "12:00:00"); // dated between the images of patient 1
    addImage("1.3", "1", "Smith", "Rex", 10, "14:30:00");
    addImage("1.4", "1", "Smith", "Rex", 5, "08:00:00");
    addImage("2.1", "2", "Adams", "Bella", 10, "16:00:00"); // the same day as one of patient 1
    addImage("7.1", "7", "Nobody", "Known", 40, "07:00:00"); // no patient row: empty names, first
    select(CleanUpSelection::AllImages);

    LocalQueryForm form;
    EXPECT_EQ(form.windowTitle(), "Review Images");
    form.Timer1_Timer();
    // The timer has to stop with its first tick, or the tree would be filled again and again.
    EXPECT_FALSE(form.Timer1->isActive());
    QTreeWidget *tree = form.qList;
    EXPECT_EQ(tree->headerItem()->text(0), "Patient ID / Date / Time");
    EXPECT_EQ(tree->headerItem()->text(LocalQueryForm::PL_IMAGES), "Images");
    // The empty names of ID 7 come first, then Adams, then the two named Smith by ID. The ID has
    // to rank before the date: image 3.1 lies between the dates of patient 1 and would otherwise
    // split that patient into two nodes.
    ASSERT_EQ(texts(tree), (QStringList{"7 [1]", "2 [1]", "1 [4]", "3 [1]"}));
    EXPECT_EQ(tree->topLevelItem(0)->text(LocalQueryForm::PL_ON), "");

    QTreeWidgetItem *bella = tree->topLevelItem(1);
    EXPECT_EQ(bella->text(LocalQueryForm::PL_ON), "Adams");
    EXPECT_EQ(bella->text(LocalQueryForm::PL_PN), "Bella");
    EXPECT_EQ(bella->text(LocalQueryForm::PL_DOB), "2019-07-12");
    EXPECT_EQ(keyOf(bella), "PAT2");
    EXPECT_EQ(texts(tree, bella), QStringList{shortDate(10)});

    QTreeWidgetItem *rex = tree->topLevelItem(2);
    // Four images make three studies, because the two taken 30 days ago share one date node.
    ASSERT_EQ(texts(tree, rex), (QStringList{shortDate(30), shortDate(10), shortDate(5)}));
    EXPECT_EQ(texts(tree, rex->child(0)), (QStringList{"09:00:00", "09:05:00"}));
    EXPECT_EQ(keyOf(rex->child(0)->child(1)), "IMG1.2");
    EXPECT_EQ(texts(tree, rex->child(1)), QStringList{"14:30:00"});
    // One date under two patients: a study node each, with keys that differ.
    EXPECT_NE(keyOf(rex->child(1)), keyOf(bella->child(0)));
    EXPECT_EQ(texts(tree, tree->topLevelItem(3)->child(0)), QStringList{"12:00:00"});

    // The form is never shown, so isVisible() would be false in any case; isHidden() tells that
    // the bar itself was hidden.
    EXPECT_TRUE(form.vbProg->isHidden());
    // The bar ends at the number of images read, not of patients: seven images were stored above.
    EXPECT_EQ(form.vbProg->value(), 7);
    EXPECT_TRUE(form.cmdClose->isEnabled());
    // The shipped icons for patient, study and image nodes.
    ASSERT_EQ(form.imageList().size(), 3);
    EXPECT_FALSE(rex->icon(0).isNull());
    EXPECT_FALSE(rex->child(0)->child(0)->icon(0).isNull());
}

TEST_F(LocalQueryTree, ThePatientCountTakesTheSameSelectionAsTheImages)
{
    addPatient("1", "Smith", "Rex");
    addPatient("2", "Jones", "Max");
    addImage("1.1", "1", "Smith", "Rex", 30, "10:00:00", 1);
    addImage("1.2", "1", "Smith", "Rex", 5, "10:00:00", 0);
    addImage("1.3", "1", "Smith", "Rex", 7, "10:00:00", 1);
    addImage("2.1", "2", "Jones", "Max", 3, "10:00:00", 0);
    struct Case
    {
        int index;
        qint16 weeks;
        QStringList patients;
    };
    // One week takes the images of 30 and of exactly 7 days ago, but not those of 5 and 3 days, so
    // the limit itself belongs to the selection. A patient without a selected image gets no node,
    // as Jones shows in the first two cases.
    const Case cases[] = {
        {CleanUpSelection::OlderThanAge, 1, {"1 [2]"}},
        {CleanUpSelection::Archived, 0, {"1 [2]"}},
        {CleanUpSelection::NotArchived, 0, {"2 [1]", "1 [1]"}},
        {CleanUpSelection::OlderThanAge, 52, {}},
    };
    for (const Case &c : cases) {
        select(c.index, c.weeks);
        LocalQueryForm form;
        form.Timer1_Timer();
        EXPECT_EQ(texts(form.qList), c.patients) << c.index << "/" << c.weeks;
        int imageNodes = 0;
        for (int p = 0; p < form.qList->topLevelItemCount(); ++p) {
            QTreeWidgetItem *patient = form.qList->topLevelItem(p);
            int mine = 0;
            for (int s = 0; s < patient->childCount(); ++s)
                mine += patient->child(s)->childCount();
            // The number shown beside the patient has to equal the image nodes below it, which
            // fails if the count and the list use different conditions.
            EXPECT_EQ(QString::number(mine), patient->text(LocalQueryForm::PL_IMAGES));
            imageNodes += mine;
        }
        EXPECT_EQ(form.vbProg->value(), imageNodes);
        EXPECT_TRUE(form.vbProg->isHidden());
        EXPECT_TRUE(form.cmdClose->isEnabled());
    }
}

TEST_F(LocalQueryTree, NoSelectionYetGivesAnEmptyTree)
{
    LocalQueryForm form;
    form.Timer1_Timer();
    EXPECT_EQ(form.qList->topLevelItemCount(), 0);
    EXPECT_TRUE(form.vbProg->isHidden());
    EXPECT_TRUE(form.cmdClose->isEnabled());
}

TEST_F(LocalQueryTree, ImageNodesShowTheirPreviewAndOtherNodesKeepIt)
{
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 30);
    addImage("1.2", "1", "Smith", "Rex", 30, "11:00:00", 0, false); // no preview file
    select(CleanUpSelection::AllImages);
    LocalQueryForm form;
    form.Timer1_Timer();
    QTreeWidgetItem *study = form.qList->topLevelItem(0)->child(0);
    ASSERT_EQ(study->childCount(), 2);

    form.qList->setCurrentItem(study->child(0));
    EXPECT_FALSE(form.PicPreview->pixmap().isNull());
    // A study or patient node has no picture of its own, so the last one stays. An image without a
    // preview file clears it, so the picture of another image is never shown for it.
    form.qList->setCurrentItem(study);
    EXPECT_FALSE(form.PicPreview->pixmap().isNull());
    form.qList->setCurrentItem(form.qList->topLevelItem(0));
    EXPECT_FALSE(form.PicPreview->pixmap().isNull());
    form.qList->setCurrentItem(study->child(1));
    EXPECT_TRUE(form.PicPreview->pixmap().isNull());

    // The kind of a node is told by its key in any case; a key that is no UID shows nothing.
    QTreeWidgetItem lower;
    lower.setData(0, LocalQueryForm::KeyRole, "img1.1");
    form.qList_NodeClick(&lower);
    EXPECT_FALSE(form.PicPreview->pixmap().isNull());
    QTreeWidgetItem outside;
    // A real picture is put beside the image folder, so that the empty preview comes from the key
    // being turned down and not just from a missing file.
    writeJpeg(folder->file("x.jpg"));
    outside.setData(0, LocalQueryForm::KeyRole, "IMG../x");
    form.qList_NodeClick(&outside);
    EXPECT_TRUE(form.PicPreview->pixmap().isNull());
}

TEST_F(LocalQueryTree, AFailingFillIsLoggedAndTheWindowCanBeClosed)
{
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 30);
    select(CleanUpSelection::AllImages);
    // The rows are still stored but can no longer be read through the view. The fill fails on its
    // query and still has to hide the bar and enable the close button.
    exec("DROP VIEW view_images");
    LocalQueryForm form;
    form.Timer1_Timer();
    EXPECT_EQ(form.qList->topLevelItemCount(), 0);
    EXPECT_TRUE(errorLog().contains("LocalQueryForm Timer1_Timer"));
    EXPECT_TRUE(form.vbProg->isHidden());
    EXPECT_TRUE(form.cmdClose->isEnabled());
}

TEST_F(LocalQueryTree, TheLayoutFollowsTheWindowSize)
{
    LocalQueryForm form;
    form.show();
    form.resize(900, 600);
    QCoreApplication::processEvents();
    const QRect tree = form.qList->geometry();
    const QRect close = form.cmdClose->geometry();
    // The divisions give pixel 152 across and 16 down, and this corner does not depend on the
    // window size.
    EXPECT_EQ(tree.topLeft(), QPoint(2280 / 15, 240 / 15));
    EXPECT_TRUE(form.rect().contains(tree));
    EXPECT_TRUE(form.rect().contains(close));
    EXPECT_GT(close.top(), tree.bottom());
    EXPECT_NEAR(close.right(), tree.right(), 2);
    int columns = 0;
    // Five equal columns may each be off by one pixel through rounding, so their sum is allowed to
    // differ by five.
    for (int c = 0; c < 5; ++c) {
        EXPECT_NEAR(form.qList->columnWidth(c), tree.width() / 5, 1);
        columns += form.qList->columnWidth(c);
    }
    EXPECT_NEAR(columns, tree.width(), 5);
    EXPECT_FALSE(form.PicPreview->geometry().intersects(tree));
    // Too small a window: the controls keep their last places.
    form.resize(60, 40);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.qList->geometry(), tree);
}

TEST_F(LocalQueryTree, TheReviewCommandOpensTheTreeAndDeletesNothing)
{
    addPatient("1", "Smith", "Rex");
    addImage("1.1", "1", "Smith", "Rex", 30);
    CleanUpForm cleanUp;
    cleanUp.cboAction->setCurrentIndex(CleanUpSelection::AllImages);
    cleanUp.cboCommand->setCurrentIndex(1);
    QStringList seen;
    // cmdRun_Click returns only when the dialog is closed. This timer is set before the call and
    // fires in the event loop of the dialog, which is the only chance to look at the tree and
    // close it.
    QTimer::singleShot(0, [&] {
        auto *tree = qobject_cast<LocalQueryForm *>(QApplication::activeModalWidget());
        ASSERT_NE(tree, nullptr);
        seen << (cleanUp.cmdRun->isEnabled() ? "run enabled" : "run disabled");
        // Here the form's own timer does the fill, so the test waits until it has stopped.
        waitFor([&] { return !tree->Timer1->isActive(); });
        seen << texts(tree->qList);
        tree->cmdClose->click();
    });
    // Closes a dialog left open after ten seconds, so a failed check above cannot block the test
    // run for good.
    QTimer::singleShot(10000, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    cleanUp.cmdRun_Click();
    EXPECT_EQ(seen, (QStringList{"run disabled", "1 [1]"}));
    EXPECT_TRUE(cleanUp.cmdRun->isEnabled());
    EXPECT_EQ(imageUids(), QStringList{"1.1"});
    EXPECT_TRUE(stored("1.1"));
}
