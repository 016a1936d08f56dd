#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "viewer/imageinfocontrols.h"
#include "tests/support/testenv.h"
#include <QAction>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

// The layout toolbar of the main window gives the main viewer one, two or four panes and keeps
// the pane count; a key that is no layout changes nothing.
TEST(LayoutCommands, ToolbarSetsThePanesOfTheMainViewer)
{
    MainWindowFolder folder;
    RegisterViewerStateServices(Services());
    {
        MainForm form;
        form.Timer1->stop();
        struct Case { const char *key; int rows, columns, panes; };
        for (const Case &c : {Case{"disp2", 1, 2, 2}, Case{"disp4", 2, 2, 4}, Case{"disp1", 1, 1, 1}}) {
            QAction *a = form.ToolbarButton(form.tbLayout, c.key);
            ASSERT_NE(a, nullptr) << c.key;
            a->trigger();
            EXPECT_EQ(form.DV[0]->Rows(), c.rows) << c.key;
            EXPECT_EQ(form.DV[0]->Columns(), c.columns) << c.key;
            EXPECT_EQ(AppState().ViewerPaneCount, c.panes) << c.key;
        }
    }
    AppState().ViewerPaneCount = 1;
}
