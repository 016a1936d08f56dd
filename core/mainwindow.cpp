/*
 * Remembers the last main window created and finds a toolbar's action by comparing its "key"
 * property.
 */
#include "mainwindow.h"
#include <QAction>
#include <QToolBar>

namespace {

MainWindow *g_instance = nullptr;

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) { g_instance = this; }

MainWindow::~MainWindow()
{
    // An older window destroyed after a newer one was made must not clear the newer one's pointer.
    if (g_instance == this)
        g_instance = nullptr;
}

MainWindow *MainWindow::instance() { return g_instance; }

QAction *MainWindow::ToolbarButton(QToolBar *tb, const QString &key)
{
    if (!tb)
        return nullptr;
    for (QAction *a : tb->actions())
        if (a->property("key").toString() == key)
            return a;
    return nullptr;
}
