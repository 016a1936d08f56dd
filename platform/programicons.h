#pragma once
#include <QIcon>
#include <QString>

class QAbstractButton;

// The program's icon set: one SVG drawing per name in the folder icons/ of the program folder
// (icons/<name>.svg). The drawings are rendered here with the SVG renderer, so an icon shows
// whether or not an icon-engine plug-in is installed.
namespace ProgramIcons {

// <program folder>/icons/<name>.svg
QString file(const QString &name);

// The icon of that name, rendered at the usual button sizes; a null icon when the file is missing
// or is no drawing the renderer can read.
QIcon icon(const QString &name);

// Gives a button the icon of that name (none when it does not load) and a tooltip that repeats
// its caption without the mnemonic "&".
void decorate(QAbstractButton *button, const QString &name);

// The caption of a button or action as a tooltip shows it: "&" marks removed, "&&" kept as "&".
QString tipText(const QString &caption);

} // namespace ProgramIcons
