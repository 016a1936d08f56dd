#pragma once
#include <QString>

class QWidget;

// The message boxes of the patient windows, behind one small interface that tests replace.
// Texts are always shown as plain text.
class MessageBoxes
{
public:
    enum class Icon { None, Information, Exclamation, Question, Critical };
    enum class Buttons { Ok, YesNo, RetryCancel };
    enum class Answer { Ok, Yes, No, Retry, Cancel };

    virtual ~MessageBoxes() = default;
    // title empty: the program's own title.
    virtual Answer show(QWidget *parent, const QString &text, Icon icon, Buttons buttons, const QString &title) = 0;

    // The boxes in use: the stand-in when one is set, else real modal message boxes.
    static MessageBoxes &current();
    // nullptr puts the real boxes back. The caller keeps ownership.
    static void setStandIn(MessageBoxes *standIn);
};

// Shows a box through MessageBoxes::current().
MessageBoxes::Answer MsgBox(QWidget *parent, const QString &text, MessageBoxes::Icon icon,
                            MessageBoxes::Buttons buttons = MessageBoxes::Buttons::Ok, const QString &title = QString());
