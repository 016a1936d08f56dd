#pragma once
#include <QString>

class MainWindow;
class QToolBar;

// The layout toolbar of the main window (tbLayout_ButtonClick): "disp1", "disp2" and "disp4" give
// the main viewer one, two or four panes; two and four refill it from the thumbnail last clicked.
namespace LayoutCommands {
// Connects the form's layout toolbar tbLayout to tbLayout_ButtonClick.
void connectToolbar(MainWindow &form, QToolBar *tbLayout);
void tbLayout_ButtonClick(MainWindow &form, const QString &key);
} // namespace LayoutCommands
