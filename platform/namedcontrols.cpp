/*
 * Creates labels and buttons owned by the given parent, with captions read as UTF-8 and object
 * names as Latin-1.
 */
#include "platform/namedcontrols.h"
#include <QLabel>
#include <QPushButton>

namespace NamedControls {

QLabel *label(const char *name, const char *caption, QWidget *parent)
{
    auto *l = new QLabel(QString::fromUtf8(caption), parent);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    // Qt's default, AutoText, would render a caption that looks like markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton *button(const char *name, const char *caption, QWidget *parent)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace NamedControls
