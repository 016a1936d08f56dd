#pragma once
class QLabel;
class QPushButton;
class QWidget;

// Small makers of the controls of a window: each control carries the name the program finds it by
// (its object name), and a label shows its caption as plain text.
namespace NamedControls {

// name may be null for a label nobody looks up.
QLabel *label(const char *name, const char *caption, QWidget *parent);
QPushButton *button(const char *name, const char *caption, QWidget *parent);

} // namespace NamedControls
