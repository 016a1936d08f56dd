#pragma once
#include <QString>

class MainWindow;

// The layout toolbar of the main window (tbLayout_ButtonClick): "disp1", "disp2" and "disp4" give
// the main viewer one, two or four panes; two and four refill it from the thumbnail last clicked.
namespace LayoutCommands {
// Connects the form's tbLayout to tbLayout_ButtonClick.
void connectToolbar(MainWindow &form);
void tbLayout_ButtonClick(MainWindow &form, const QString &key);
} // namespace LayoutCommands
