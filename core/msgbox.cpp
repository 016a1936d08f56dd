/*
 * Sends a message either to an installed handler or to a modal QMessageBox; both get the same
 * caption.
 */
#include "msgbox.h"
#include "appstate.h"

namespace {
MsgBoxHandler &handler()
{
    static MsgBoxHandler h;
    return h;
}
} // namespace

MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler h)
{
    MsgBoxHandler old = handler();
    handler() = std::move(h);
    return old;
}

QMessageBox::StandardButton MsgBox(QWidget *owner, const QString &text, QMessageBox::Icon icon,
                                   QMessageBox::StandardButtons buttons, const QString &title)
{
    // Only a null title selects AppTitle; an empty but non-null title is used as it is.
    const QString caption = title.isNull() ? AppState().AppTitle : title;
    if (handler())
        return handler()(text, icon, buttons, caption);
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}
