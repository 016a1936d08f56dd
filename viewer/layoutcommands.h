#pragma once
#include <QString>

class MainForm;

// The layout toolbar of the main window (tbLayout_ButtonClick): "disp1", "disp2" and "disp4" give
// the main viewer one, two or four panes; two and four refill it from the thumbnail last clicked.
namespace LayoutCommands {
// Connects the form's tbLayout to tbLayout_ButtonClick.
void connectToolbar(MainForm &form);
void tbLayout_ButtonClick(MainForm &form, const QString &key);
} // namespace LayoutCommands
