#include "messageboxes.h"
#include "databasetexts.h"
#include <QApplication>
#include <QMessageBox>

namespace {

class RealMessageBoxes : public MessageBoxes
{
public:
    Answer show(QWidget *parent, const QString &text, Icon icon, Buttons buttons, const QString &title) override
    {
        QMessageBox box(parent);
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        box.setWindowTitle(title.isEmpty() ? DbAppTitle() : title);
        switch (icon) {
        case Icon::Information: box.setIcon(QMessageBox::Information); break;
        case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case Icon::Question: box.setIcon(QMessageBox::Question); break;
        case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
        case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
        }
        if (buttons == Buttons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
        } else if (buttons == Buttons::RetryCancel) {
            box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Retry);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        // Runs a nested event loop, so timers and other events are still handled while the box is
        // open.
        const int result = box.exec();
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        if (buttons == Buttons::RetryCancel)
            return result == QMessageBox::Retry ? Answer::Retry : Answer::Cancel;
        // Anything but Yes counts as No, including closing the box with Escape.
        return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
};

MessageBoxes *g_standIn = nullptr;

} // namespace

MessageBoxes &MessageBoxes::current()
{
    static RealMessageBoxes real;
    return g_standIn ? *g_standIn : static_cast<MessageBoxes &>(real);
}

void MessageBoxes::setStandIn(MessageBoxes *standIn) { g_standIn = standIn; }

MessageBoxes::Answer MsgBox(QWidget *parent, const QString &text, MessageBoxes::Icon icon,
                            MessageBoxes::Buttons buttons, const QString &title)
{
    return MessageBoxes::current().show(parent, text, icon, buttons, title);
}
