/*
 * Runs the main window against a temporary program folder and checks its stored placement, its
 * layout, the worklist and open commands, the help program and the about box. The fixture resets
 * the shared state and writes the settings first, because load() builds the window and runs
 * Form_Load on them. Message boxes are collected in boxes, so a test can read their texts, and
 * functions put into Services() count calls in place of real dialogs. Placement is stored with a
 * delay, so a test that changes the window calls settle() before it looks at the result.
 */
#include "app/aboutform.h"
#include "core/appstate.h"
#include "core/language.h"
#include "app/mainform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The main window after its load, with a panel folder so that the stored placement is used.
struct MainFrame : ::testing::Test
{
    // Has to stay ahead of boxes, which is a reference into it and is initialised from it.
    MainWindowFolder folder;
    std::unique_ptr<MainForm> form;
    AnsweringBoxes &boxes = folder.boxes;

    void SetUp() override
    {
        // The reset comes first; done later, it would wipe the title and version that the about
        // box and help tests compare with.
        AppState() = ApplicationState();
        PanelState() = PanelStateData();
        AppState().AppTitle = "Tavorin";
        AppState().VersionText = "Version 2.1.0";
        // The setting holds a Windows path, while the directory made below is its counterpart
        // inside the temporary folder.
        SaveSetting("PaxScan", "Scanner", "VarianPath", "C:\\IMAGERs\\1234-56");
        SaveSetting("PaxScan", "Scanner", "PaxScanIndex", "-1");
        QDir().mkpath(folder.file("IMAGERs/1234-56"));
        SaveSetting("PaxScan", "GUI", "Maximized", "0");
    }
    // Destroys the window while the folder and its boxes still exist.
    void TearDown() override { form.reset(); }
    void load()
    {
        // On a repeated call the new window is built before the assignment destroys the old one,
        // so for a moment both exist.
        form = std::make_unique<MainForm>();
        form->Form_Load();
        QCoreApplication::processEvents();
    }
    // Events handled and the window still long enough for its placement to be stored.
    void settle()
    {
        // Several rounds, as handling one event may queue others, such as a resize that leads to a
        // new layout.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The 100 ms are a margin over the window's own delay, so the store has happened by the
        // time the wait ends.
        QTest::qWait(MainForm::kPlacementSettleMs + 100);
    }
    // Gives a widget's rectangle in the window's coordinates, so that widgets with different
    // parents can be compared.
    QRect inForm(QWidget *w) const
    {
        return QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size());
    }
    // The order of the keys is the order of the expected lists in the tests: Maximized, left, top,
    // width, height.
    QStringList placement() const
    {
        QStringList values;
        for (const char *key : {"Maximized", "WinLeft", "WinTop", "WinWidth", "WinHeight"})
            values << GetSetting("PaxScan", "GUI", key);
        return values;
    }
    // Puts a marker in all five keys. A key still reading "kept" was not written, which could not
    // be told if the old number were left there.
    void markPlacement()
    {
        for (const char *key : {"Maximized", "WinLeft", "WinTop", "WinWidth", "WinHeight"})
            SaveSetting("PaxScan", "GUI", key, "kept");
    }
};

} // namespace

TEST_F(MainFrame, PlacementFollowsTheWindowState)
{
    struct Case
    {
        const char *name;
        std::function<void(MainForm &)> change;
        QStringList stored;       // the five keys after the change
        QString leftAtClose, topAtClose;
        Qt::WindowState state;
    };
    // Stored positions and sizes are pixels times 15: 60, 80, 1000 and 700 become 900, 1200, 15000
    // and 10500. Maximising writes only the Maximized flag, and minimising writes nothing, so the
    // last normal placement is not overwritten by that of another state.
    const Case cases[] = {
        {"normal", [](MainForm &f) { f.setGeometry(QRect(60, 80, 1000, 700)); },
         {"0", "900", "1200", "15000", "10500"}, "900", "1200", Qt::WindowNoState},
        {"maximised", [](MainForm &f) { f.showMaximized(); }, {"1", "kept", "kept", "kept", "kept"}, "450", "600", Qt::WindowMaximized},
        {"minimised", [](MainForm &f) { f.showMinimized(); }, {"kept", "kept", "kept", "kept", "kept"}, "450", "600", Qt::WindowMinimized},
    };
    for (const Case &c : cases) {
        load();
        // Each case starts from the same normal placement. Its left and top, 30 and 40, are the
        // 450 and 600 expected at close for the maximised and minimised window.
        form->setGeometry(QRect(30, 40, 1280, 960));
        settle();
        ASSERT_EQ(placement(), (QStringList{"0", "450", "600", "19200", "14400"})) << c.name;
        // Marked only after the starting placement was stored; a store still pending would
        // overwrite the markers.
        markPlacement();
        c.change(*form);
        settle();
        ASSERT_EQ(form->windowState(), c.state) << c.name;
        EXPECT_EQ(placement(), c.stored) << c.name;
        // Divided by 15 to get back to pixels, for example 900 to 60.
        EXPECT_EQ(form->LastNormalGeometry().topLeft(), QPoint(c.leftAtClose.toInt() / 15, c.topAtClose.toInt() / 15))
            << c.name;

        // The close stores the normal placement's left and top, whatever the state.
        qint16 cancel = 0;
        // For the maximised and minimised window both keys still read "kept" at this point, so the
        // numbers found afterwards come from this call. cancel staying 0 means that the close is
        // not refused.
        form->Form_QueryUnload(cancel, 1);
        EXPECT_EQ(cancel, 0);
        EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), c.leftAtClose) << c.name;
        EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinTop"), c.topAtClose) << c.name;
    }
}

TEST_F(MainFrame, ThePlacementIsNotStoredWhileLoading)
{
    // Form_Load is not run here; the loading flag is set by hand, and the window is then shown and
    // moved as could happen during a load.
    form = std::make_unique<MainForm>();
    markPlacement();
    form->MainFormLoading = true;
    form->show();
    form->setGeometry(QRect(10, 10, 900, 700));
    settle();
    EXPECT_EQ(placement(), (QStringList{"kept", "kept", "kept", "kept", "kept"}));
}

TEST_F(MainFrame, LayoutFollowsTheWindowSize)
{
    load();
    form->SSTab1->setCurrentIndex(1); // the search list's page
    // Checks the layout at one window size and returns the viewer's rectangle, so that the results
    // for different sizes can be compared.
    auto check = [&](const QSize &size) {
        form->setGeometry(QRect(QPoint(0, 0), size));
        settle();
        const QRect tab = inForm(form->SSTab1), viewer = inForm(form->viewerHost), comment = inForm(form->txtImageComment);
        const QRect strip = inForm(form->PicturePreview), bar = inForm(form->Scrollbar1);
        // The tab control at the right edge, the viewer up to it.
        EXPECT_LE(form->width() - tab.right(), 20) << size.width();
        EXPECT_GT(tab.left(), viewer.right());
        EXPECT_LE(tab.left() - viewer.right(), 20);
        // The comment box over the viewer's bottom edge, as wide as the viewer.
        EXPECT_EQ(comment.bottom(), viewer.bottom());
        EXPECT_EQ(comment.left(), viewer.left());
        EXPECT_EQ(comment.width(), viewer.width());
        EXPECT_LT(comment.top(), viewer.bottom());
        // The strip as high as the viewer.
        EXPECT_EQ(strip.top(), viewer.top());
        EXPECT_EQ(strip.height(), viewer.height());
        EXPECT_EQ(bar.height(), strip.height());
        // The search list down to the bottom of its page.
        const QRect list = inForm(form->lvDatabase), page = inForm(form->SSTab1->currentWidget());
        // page is the widget of the current tab, so this holds only while the search list's tab is
        // selected, as done at the start.
        EXPECT_LE(page.bottom() - list.bottom(), 30);
        EXPECT_GT(list.height(), 100);
        return viewer;
    };
    const QRect first = check(QSize(1200, 900));
    const QRect larger = check(QSize(1600, 1000));
    // The window grew by 400 by 100 pixels, and the viewer has to take up all of it.
    EXPECT_EQ(larger.width() - first.width(), 400);
    EXPECT_EQ(larger.height() - first.height(), 100);
    // A window too small for its controls, then a larger one: laid out completely again.
    form->setGeometry(QRect(0, 0, 120, 90));
    settle();
    // Being equal to the first rectangle shows that the layout depends on the present size alone
    // and carries nothing over from the tiny window.
    EXPECT_EQ(check(QSize(1200, 900)), first);
}

TEST_F(MainFrame, TouchLayoutPutsTheStripButtonsBelowTheStrip)
{
    // Stored before load(), which brings it into Settings(); the assertion after the load makes
    // sure of that.
    SaveSetting("PaxScan", "GUI", "TouchScreen", "1");
    load();
    ASSERT_EQ(Settings().TouchScreen, 1);
    form->setGeometry(QRect(0, 0, 1300, 950));
    settle();
    const QRect viewer = inForm(form->viewerHost), strip = inForm(form->PicturePreview);
    const QRect up = inForm(form->cmdTouchPreviewUp), down = inForm(form->cmdTouchPreviewDown);
    EXPECT_TRUE(form->picTouch->isVisible());
    EXPECT_FALSE(form->picDefault->isVisible());
    EXPECT_EQ(strip.top(), viewer.top());
    // The buttons begin at most 4 pixels below the strip and end level with the viewer, so here
    // the strip is shorter than the viewer, unlike in the normal layout.
    EXPECT_GE(up.top(), strip.bottom());
    EXPECT_LE(up.top() - strip.bottom(), 4);
    EXPECT_EQ(down.top(), up.top());
    EXPECT_LE(std::abs(up.bottom() - viewer.bottom()), 1);
    EXPECT_EQ(inForm(form->Scrollbar1).height(), strip.height());
}

TEST_F(MainFrame, WorklistButtonNeedsACompleteNodeOrTheLocalWorklist)
{
    load();
    // A known text for message 5 lets the box be compared word for word.
    Messages().set(5, "No worklist configured");
    int dialogs = 0;
    Services().ShowWorklistForm = [&](MainWindow &) { ++dialogs; };
    struct Case { const char *ip, *aet, *port; qint16 gdt; bool opens; };
    // The dialog opens when the local worklist is on or when address, AET and port are all filled
    // in. With the port empty, gdt 1 opens it and gdt 0 does not; with all three empty, gdt 1 is
    // still enough.
    const Case cases[] = {
        {"10.0.0.5", "WORKLIST", "104", 0, true},
        {"10.0.0.5", "WORKLIST", "", 1, true},
        {"10.0.0.5", "WORKLIST", "", 0, false},
        {"", "WORKLIST", "104", 0, false},
        {"10.0.0.5", "", "104", 0, false},
        {"", "", "", 1, true},
    };
    QAction *worklist = form->ToolbarButton(form->tbGeneral, "worklist");
    ASSERT_TRUE(worklist);
    // The toolbar button and the menu entry apply the same gate.
    const std::pair<const char *, std::function<void()>> entries[] = {
        {"toolbar", [&] { worklist->trigger(); }},
        {"menu", [&] { form->mnuWorklist->trigger(); }},
    };
    for (const auto &[entry, open] : entries) {
        for (const Case &c : cases) {
            // Counter and boxes are cleared for every case, so a call or message from the case
            // before cannot be counted again.
            dialogs = 0;
            boxes.texts.clear();
            boxes.titles.clear();
            Settings().WorklistRemoteIP = c.ip;
            Settings().WorklistRemoteAET = c.aet;
            Settings().WorklistRemotePort = c.port;
            Settings().LocalGDTWorklist = c.gdt;
            open();
            EXPECT_EQ(dialogs, c.opens ? 1 : 0) << entry << ": " << c.ip << "/" << c.aet << "/" << c.port << "/" << c.gdt;
            EXPECT_EQ(boxes.texts, c.opens ? QStringList{} : QStringList{"No worklist configured"}) << entry;
            if (!c.opens) {
                EXPECT_EQ(boxes.titles, QStringList{"Tavorin"});
            }
        }
    }
}

TEST_F(MainFrame, OpenButtonRunsTheFileOpenAndOtherKeysNothing)
{
    load();
    int opens = 0;
    Services().mnuFileOpen_Click = [&](MainWindow &) { ++opens; };
    form->ToolbarButton(form->tbGeneral, "open")->trigger();
    form->mnuFileOpen->trigger();
    EXPECT_EQ(opens, 2);
    // An action with an unknown key and a null action must both be ignored: no file is opened, no
    // shutdown starts and no message appears.
    QAction other("other");
    other.setProperty("key", "other");
    form->tbGeneral_ButtonClick(&other);
    form->tbGeneral_ButtonClick(nullptr);
    EXPECT_EQ(opens, 2);
    EXPECT_FALSE(form->ShuttingDown());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

namespace {

// A help program that writes the number of its arguments and the first one to a file.
void writeHelpProgram(const QString &path, const QString &output, bool executable)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script writes to a ".part" file and then renames it. The reader waits only for the final
    // name to exist, so it cannot catch a half-written file.
    f.write("#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \"" + QFile::encodeName(output) + ".part\"\nmv \""
            + QFile::encodeName(output) + ".part\" \"" + QFile::encodeName(output) + "\"\n");
    f.close();
    // Without the execute right the file exists but cannot be started, which the test of the
    // broken help program needs.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
}

// Waits up to 10 seconds for the file. If it does not appear, an empty list is returned, so the
// comparison fails instead of the test hanging. The newline at the end adds no empty line.
QStringList waitForLines(const QString &path)
{
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(path) && t.elapsed() < 10000)
        QThread::msleep(20);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST_F(MainFrame, HelpStartsTheHelpProgramWithTheTopicAsOneArgument)
{
    load();
    const QString output = folder.file("help-args.txt");
    writeHelpProgram(folder.file("help.exe"), output, true);
    // A title with a shell's special characters reaches the program as it stands.
    AppState().AppTitle = "Tavorin; echo $HOME";
    struct Case { qint16 language; const char *caption; const char *topic; };
    // The topic is the application title plus a word in the current language, "Hilfe" for 0 and
    // "Help" for 1. The captions vary, with a patient or without the version, to show that the
    // topic does not depend on them. The expected "1" is the argument count: the spaces do not
    // split the topic.
    const Case cases[] = {
        {1, "Tavorin; echo $HOME Version 2.1.0", "Tavorin; echo $HOME Help"},
        {1, "Tavorin; echo $HOME Version 2.1.0 - DOE, JOHN (P1)", "Tavorin; echo $HOME Help"},
        {0, "Tavorin; echo $HOME Version 2.1.0", "Tavorin; echo $HOME Hilfe"},
        {1, "no version in it", "Tavorin; echo $HOME Help"},
    };
    for (const Case &c : cases) {
        // The last case's output must go first, or waitForLines would return it at once.
        QFile::remove(output);
        Settings().Language = c.language;
        form->setWindowTitle(c.caption);
        form->mnuHelp->trigger();
        EXPECT_EQ(waitForLines(output), (QStringList{"1", c.topic})) << c.caption;
    }
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MainFrame, MissingOrBrokenHelpProgramIsReported)
{
    load();
    // No help program has been put into the folder yet, so this is the missing file; the second
    // half has a file that cannot be run.
    form->mnuHelp_Click();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains("help.exe")) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains("not found"));

    boxes.texts.clear();
    writeHelpProgram(folder.file("help.exe"), folder.file("never.txt"), false);
    form->mnuHelp_Click();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains("could not be started")) << boxes.texts[0].toStdString();
    // The script would have made this file, so its absence shows that it did not run.
    EXPECT_FALSE(QFileInfo::exists(folder.file("never.txt")));
}

TEST_F(MainFrame, AboutBoxShowsTitleVersionCopyrightAndLogo)
{
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(folder.file("logo.png")));
    // The tags have to appear as typed, which is why the label's format is checked along with its
    // text.
    AppState().Copyright = "<b>Copyright</b> 2024";
    struct Case { QString logo; qint16 fit; bool picture; };
    for (const Case &c : {Case{folder.file("logo.png"), 1, true}, Case{folder.file("logo.png"), 0, true},
                          Case{folder.file("missing.png"), 1, false}, Case{"", 0, false}}) {
        AppState().Logo = c.logo;
        AppState().FitImage = c.fit;
        AboutForm about;
        EXPECT_EQ(about.windowTitle(), "Tavorin");
        EXPECT_EQ(about.lblVersion->text(), "Version 2.1.0");
        EXPECT_EQ(about.lblCopy->text(), "<b>Copyright</b> 2024");
        EXPECT_EQ(about.lblCopy->textFormat(), Qt::PlainText);
        EXPECT_EQ(about.cmdOK->text(), "OK");
        EXPECT_EQ(!about.Image1->pixmap().isNull(), c.picture) << c.logo.toStdString();
        // Scaling needs both a picture that loaded and FitImage: the missing file with fit 1
        // leaves it off.
        EXPECT_EQ(about.Image1->hasScaledContents(), c.picture && c.fit != 0);
    }
}

TEST_F(MainFrame, AboutIsModalOwnedByTheMainWindowAndClosesWithOK)
{
    load();
    QString seen;
    // Queued before the menu entry is triggered, because the trigger does not return until the
    // modal box closes; the function runs inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<AboutForm *>(QApplication::activeModalWidget());
        if (!about) {
            seen = "no modal about box";
            return;
        }
        seen = about->parentWidget() == form.get() ? "owned" : "not owned";
        // Ends the modal loop, so that the trigger below can return.
        about->cmdOK->click();
    });
    form->mnuInfoAbout->trigger();
    EXPECT_EQ(seen, "owned");
    EXPECT_TRUE(form->findChildren<AboutForm *>().isEmpty()) << "the about box exists only while shown";
}
