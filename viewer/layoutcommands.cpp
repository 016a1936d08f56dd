/*
 * Switches the main viewer between one, two and four panes. A toolbar press hands the action's
 * "key" property to the handler, which records the pane count and calls the layout service. One
 * pane refits the loaded images in place; more panes replay a press on a thumbnail so that the
 * strip fills them.
 */
#include "layoutcommands.h"
#include "core/appstate.h"
#include "core/mainwindow.h"
#include "core/subsystemservices.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QPointer>
#include <QToolBar>

void LayoutCommands::connectToolbar(MainWindow &form, QToolBar *tbLayout)
{
    if (!tbLayout)
        return;
    QPointer<MainWindow> f(&form);
    QObject::connect(tbLayout, &QToolBar::actionTriggered, &form, [f](QAction *a) {
        if (f && a)
            tbLayout_ButtonClick(*f, a->property("key").toString());
    });
}

void LayoutCommands::tbLayout_ButtonClick(MainWindow &form, const QString &key)
{
    qint16 rows = 0, columns = 0, panes = 0;
    if (key == QLatin1String("disp1"))
        rows = 1, columns = 1, panes = 1;
    else if (key == QLatin1String("disp2"))
        rows = 1, columns = 2, panes = 2;
    else if (key == QLatin1String("disp4"))
        rows = 2, columns = 2, panes = 4;
    else
        return;
    // Set before the layout service and the strip run, so whatever they call already finds the new
    // count.
    AppState().ViewerPaneCount = panes;
    if (Services().SetViewerLayout)
        Services().SetViewerLayout(form, rows, columns);
    if (panes == 1) {
        // Every image is fitted to its cell again.
        DicomViewer *viewer = ViewerTools::GetViewer();
        if (!viewer || viewer->ViewerImages().ItemCount() < 1)
            return;
        LibImageList &images = viewer->ViewerImages();
        const ImageStateStorePtr store = Viewer().ImageStateStore;
        const int first = store ? store->FirstIndex() : 0;
        // Viewer images count from 1, store entries from FirstIndex: with first 4, image 3 belongs
        // to entry 6.
        for (int i = 1; i <= images.ItemCount(); ++i)
            ViewerTools::FitImageToCell(first + i - 1, images.ItemAt(i));
        viewer->Redraw();
        return;
    }
    // The strip loads the panes anew from the entry last clicked (the one on show when no entry
    // is clicked); the click saves the images shown so far first.
    if (ThumbnailStrip *strip = form.Strip) {
        int entry = strip->ClickedPreviewIndex;
        // A clicked index whose entry is not visible gives way to the shown entry.
        if (!strip->entryVisible(entry))
            entry = strip->shownEntry();
        strip->ImgPrev_MouseDown(qint16(entry), 1, 0, 0, 0);
    }
}
