#pragma once
#include "database/messageboxes.h"
#include <QList>
#include <QStringList>

// Message boxes for tests: every box shown is recorded (text, icon, title) and answered with
// `answer`, Ok unless the test says otherwise. A test puts it in with MessageBoxes::setStandIn.
struct AnsweringBoxes : MessageBoxes
{
    explicit AnsweringBoxes(Answer answer = Answer::Ok) : answer(answer) {}
    Answer show(QWidget *, const QString &text, Icon icon, Buttons, const QString &title) override
    {
        texts << text;
        icons << icon;
        titles << title;
        return answer;
    }

    Answer answer;
    QStringList texts, titles;
    QList<Icon> icons;
};
