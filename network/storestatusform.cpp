/*
 * Shows whether the storage server listens and lets the user start or stop it. showFor finds or
 * creates the window, the constructor builds it and calls Form_Load, and the start and stop
 * buttons go through StoreReceiver. These two test AppState().ReceiverListening first and change
 * the flag and the display only after the server call has succeeded, so both stay in step with it.
 */
#include "network/storestatusform.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "network/storereceiver.h"

namespace {
// Windows colour values 0x00BBGGRR of the status area.
const QColor kListeningColour(0, 0xFF, 0); // 0xFF00
// The lowest byte is red in this form, so 0xFF is pure red and 0xFF00 pure green.
const QColor kStoppedColour(0xFF, 0, 0);   // 0xFF
} // namespace

StoreStatusForm::StoreStatusForm(MainWindow &form) : QDialog(&form), m_form(form)
{
    // showFor searches for exactly this name, so the two must stay the same.
    setObjectName(QStringLiteral("StoreStatusForm"));
    setWindowTitle(QStringLiteral("DICOM.Store Status"));
    // Closing deletes the window; the next showFor builds a new one that reads port and state
    // again.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    Picture1 = new QFrame(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setFixedSize(220, 60);
    Picture1->setFrameShape(QFrame::Box);
    // Without this the frame would not paint the Window colour of its palette, which showListening
    // uses as the status light.
    Picture1->setAutoFillBackground(true);
    // The label is a child of the frame and in no layout, so centreLabel has to place it after
    // each change of its text.
    lblOnline = new QLabel(Picture1);
    lblOnline->setObjectName(QStringLiteral("lblOnline"));
    lblOnline->setTextFormat(Qt::PlainText);
    QFont big = lblOnline->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 6);
    lblOnline->setFont(big);

    Label2 = new QLabel(QStringLiteral("Port:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    lblPortAddress = new QLabel(this);
    lblPortAddress->setObjectName(QStringLiteral("lblPortAddress"));
    lblPortAddress->setTextFormat(Qt::PlainText);

    cmdStartListen = new QPushButton(QStringLiteral("Start Listen"), this);
    cmdStartListen->setObjectName(QStringLiteral("cmdStartListen"));
    cmdStopListen = new QPushButton(QStringLiteral("Stop Listen"), this);
    cmdStopListen->setObjectName(QStringLiteral("cmdStopListen"));
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    connect(cmdStartListen, &QPushButton::clicked, this, &StoreStatusForm::cmdStartListen_Click);
    connect(cmdStopListen, &QPushButton::clicked, this, &StoreStatusForm::cmdStopListen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &StoreStatusForm::cmdClose_Click);

    auto *port = new QHBoxLayout;
    port->addWidget(Label2);
    port->addWidget(lblPortAddress, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdStartListen);
    buttons->addWidget(cmdStopListen);
    buttons->addWidget(cmdClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Picture1, 0, Qt::AlignHCenter);
    layout->addLayout(port);
    layout->addLayout(buttons);

    Form_Load();
}

StoreStatusForm *StoreStatusForm::showFor(MainWindow &form)
{
    // One window per main window, as long as it is loaded.
    StoreStatusForm *window = form.findChild<StoreStatusForm *>(QStringLiteral("StoreStatusForm"),
                                                                Qt::FindDirectChildrenOnly);
    // A window that is found is only brought to the front; Form_Load is not run again for it.
    if (!window)
        window = new StoreStatusForm(form);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void StoreStatusForm::Form_Load()
{
    // Port and state are set before the language texts are read, so they are shown even when those
    // texts cannot be loaded.
    lblPortAddress->setText(QString::number(Settings().ReceivingPort));
    showListening(AppState().ReceiverListening);
    try {
        OpenLanguageDatabase();
        // The object names serve as keys of the language texts, so renaming a button changes the
        // text it asks for.
        for (QPushButton *b : {cmdClose, cmdStartListen, cmdStopListen})
            b->setText(GetComponentText(b->objectName()));
        CloseLanguageDatabase();
    } catch (const LanguageError &e) {
        // The exception skips the close above, so the database is closed here as well.
        CloseLanguageDatabase();
        LogError(e.number(), e.description(), QStringLiteral("StoreStatusForm Form_Load"));
    }
    centreLabel();
}

void StoreStatusForm::showListening(bool listening)
{
    QPalette palette = Picture1->palette();
    palette.setColor(QPalette::Window, listening ? kListeningColour : kStoppedColour);
    Picture1->setPalette(palette);
    lblOnline->setText(listening ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE"));
    centreLabel();
}

void StoreStatusForm::centreLabel()
{
    lblOnline->hide();
    // The size must be adjusted before the move because the position depends on it: in the frame
    // of 220 by 60, a label of 100 by 24 goes to (60, 18).
    lblOnline->adjustSize();
    lblOnline->move(Picture1->width() / 2 - lblOnline->width() / 2, Picture1->height() / 2 - lblOnline->height() / 2);
    lblOnline->show();
}

void StoreStatusForm::cmdStartListen_Click()
{
    ApplicationState &app = AppState();
    const qint32 port = Settings().ReceivingPort;
    // Both cases return without a message: a server that already listens, and a port below 1, with
    // which no receiver is run.
    if (app.ReceiverListening || port < 1)
        return;
    qint32 number = 0;
    QString error;
    // On failure the flag stays false and the window keeps showing OFFLINE, so the button can be
    // tried again.
    if (!StoreReceiver::StartListening(m_form, port, &number, &error)) {
        LogError(number, error, QStringLiteral("StoreStatusForm cmdStartListen_Click"));
        m_form.SetStatusText(1, QStringLiteral("DICOM storage server: ") + error);
        return;
    }
    app.ReceiverListening = true;
    showListening(true);
}

void StoreStatusForm::cmdStopListen_Click()
{
    ApplicationState &app = AppState();
    if (!app.ReceiverListening)
        return;
    qint32 number = 0;
    QString error;
    // A failed stop leaves the flag true and the window ONLINE; the reason goes to the log, not to
    // the status bar.
    if (!StoreReceiver::StopListening(m_form, Settings().ReceivingPort, &number, &error)) {
        LogError(number, error, QStringLiteral("StoreStatusForm cmdStopListen_Click"));
        return;
    }
    app.ReceiverListening = false;
    showListening(false);
}

void StoreStatusForm::cmdClose_Click()
{
    close(); // unloads the window; the server keeps its state
}

void StoreStatusForm::closeEvent(QCloseEvent *event)
{
    setObjectName(QString()); // no longer found by showFor while it is being deleted
    QDialog::closeEvent(event);
}
