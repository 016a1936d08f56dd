#pragma once
#include <QMessageBox>
#include <QString>
#include <functional>

// Every message box of the program goes through MsgBox: plain text, title AppTitle unless one is
// given. Tests install a handler that answers in place of the user (nothing is shown then).
QMessageBox::StandardButton MsgBox(QWidget *owner, const QString &text,
                                   QMessageBox::Icon icon = QMessageBox::Information,
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                   const QString &title = QString());

using MsgBoxHandler = std::function<QMessageBox::StandardButton(
    const QString &text, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons, const QString &title)>;
// Replaces the dialog by handler (an empty handler restores the dialog). Returns the previous one.
MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler);
