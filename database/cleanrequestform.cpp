/*
 * Shows a modal dialog with three choices, each a label and a button on one grid row, and turns
 * the answer into the mode in which the clean-up window opens. The constructor builds the widgets
 * with design texts, connects the buttons and ends with Form_Load, which puts in the database
 * texts. Both clean-up buttons meet in openCleanUp, which writes the mode to the shared
 * CleanUpState() before the clean-up window is built, because that window reads it while it is
 * constructed.
 */
#include "cleanrequestform.h"
#include "cleanupform.h"
#include "cleanupselection.h"
#include "databasetexts.h"
#include "core/settings.h"
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Counts living dialogs, not visible ones: the constructor raises it and the destructor lowers it,
// so a dialog hidden behind its clean-up window still counts as open.
int g_openForms = 0;

QFrame *line(QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

} // namespace

CleanRequestForm::CleanRequestForm(QWidget *owner) : QDialog(owner)
{
    ++g_openForms;
    setObjectName(QStringLiteral("CleanRequestForm"));
    setWindowTitle(QStringLiteral("Low Disk Space"));
    if (owner)
        setWindowIcon(owner->windowIcon());
    auto label = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setMinimumWidth(320);
        return l;
    };
    auto button = [this](const char *name, const char *design) {
        auto *b = new QPushButton(QString::fromLatin1(design), this);
        b->setObjectName(QString::fromLatin1(name));
        // Without auto-default, Enter does not press a button by itself, so a stray key cannot
        // start the deletion.
        b->setAutoDefault(false);
        b->setMinimumWidth(140);
        return b;
    };
    lblCleanUpWizardInfo = label("lblCleanUpWizardInfo");
    cmdWizard = button("cmdWizard", "Wizard...");
    lblAutoDeleteInfo = label("lblAutoDeleteInfo");
    cmdAutoDelete = button("cmdAutoDelete", "Delete automatically");
    lblCancelInfo = label("lblCancelInfo");
    cmdExit = button("cmdExit", "Not now");

    auto *grid = new QGridLayout(this);
    grid->addWidget(lblCleanUpWizardInfo, 0, 0);
    grid->addWidget(cmdWizard, 0, 1, Qt::AlignVCenter);
    grid->addWidget(line(this), 1, 0, 1, 2);
    grid->addWidget(lblAutoDeleteInfo, 2, 0);
    grid->addWidget(cmdAutoDelete, 2, 1, Qt::AlignVCenter);
    grid->addWidget(line(this), 3, 0, 1, 2);
    grid->addWidget(lblCancelInfo, 4, 0);
    grid->addWidget(cmdExit, 4, 1, Qt::AlignVCenter);
    grid->setColumnStretch(0, 1);

    connect(cmdWizard, &QPushButton::clicked, this, &CleanRequestForm::cmdWizard_Click);
    connect(cmdAutoDelete, &QPushButton::clicked, this, &CleanRequestForm::cmdAutoDelete_Click);
    connect(cmdExit, &QPushButton::clicked, this, &CleanRequestForm::cmdExit_Click);
    Form_Load();
}

CleanRequestForm::~CleanRequestForm()
{
    --g_openForms;
}

bool CleanRequestForm::anyOpen()
{
    return g_openForms > 0;
}

void CleanRequestForm::Form_Load()
{
    const DbTextBatch texts;
    setWindowTitle(DbComponentText(QStringLiteral("CleanRequestForm"), windowTitle()));
    cmdWizard->setText(DbComponentText(QStringLiteral("cmdWizard"), cmdWizard->text()));
    cmdAutoDelete->setText(DbComponentText(QStringLiteral("cmdAutoDelete"), cmdAutoDelete->text()));
    cmdExit->setText(DbComponentText(QStringLiteral("cmdExit"), cmdExit->text()));
    lblCleanUpWizardInfo->setText(DbTitleText(QStringLiteral("lblCleanUpWizardInfo")));
    // StudyDelete holds weeks and the text shows days: a setting of 4 puts 28 in place of %days.
    lblAutoDeleteInfo->setText(DbTitleText(QStringLiteral("lblAutoDeleteInfo"))
                                   .replace(QStringLiteral("%days"), QString::number(7 * qint64(Settings().StudyDelete))));
    lblCancelInfo->setText(DbTitleText(QStringLiteral("lblCancelInfo")));
}

void CleanRequestForm::openCleanUp(qint16 autoMode)
{
    // The flag is set before the clean-up window opens, because OpenCleanUpForm runs its own event
    // loop and returns only when that window has closed. A second click delivered meanwhile finds
    // the flag set and opens nothing.
    if (m_choiceMade)
        return;
    m_choiceMade = true;
    CleanUpState().CleanUpAutoMode = autoMode;
    // Hiding ends the loop of exec(), yet exec() returns only after this slot has, so the caller
    // waits for the clean-up window too. That window gets the owner as its parent, since this
    // dialog is no longer visible.
    hide();
    OpenCleanUpForm(parentWidget());
    close();
}

void CleanRequestForm::cmdWizard_Click()
{
    openCleanUp(0);
}

void CleanRequestForm::cmdAutoDelete_Click()
{
    openCleanUp(1);
}

void CleanRequestForm::cmdExit_Click()
{
    close();
}

void OpenCleanRequestForm(QWidget *owner)
{
    CleanRequestForm form(owner);
    form.exec();
}
