#include "aboutform.h"
#include "core/appstate.h"
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Plain text format makes the label show its text literally, even if it contains something that
// looks like markup; long lines wrap.
QLabel *plainLabel(const char *name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

AboutForm::AboutForm(QWidget *parent) : QDialog(parent)
{
    setObjectName("AboutForm");
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    // This size remains when there is no logo or when FitImage is set; otherwise Form_Load
    // replaces it.
    Image1->setFixedSize(96, 96);
    Image1->setAlignment(Qt::AlignCenter);
    top->addWidget(Image1, 0, Qt::AlignTop);

    Frame1 = new QFrame(this);
    Frame1->setObjectName("Frame1");
    Frame1->setFrameShape(QFrame::StyledPanel);
    auto *fv = new QVBoxLayout(Frame1);
    lblVersion = plainLabel("lblVersion", Frame1);
    lblCopy = plainLabel("lblCopy", Frame1);
    lblWarning = plainLabel("lblWarning", Frame1);
    lblWarning->setText(QStringLiteral("Warning: This computer program is protected by copyright law and "
                                       "international treaties."));
    fv->addWidget(lblVersion);
    fv->addWidget(lblCopy);
    fv->addSpacing(8);
    fv->addWidget(lblWarning);
    top->addWidget(Frame1, 1);
    v->addLayout(top);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    v->addWidget(cmdOK, 0, Qt::AlignRight);
    connect(cmdOK, &QPushButton::clicked, this, &AboutForm::cmdOK_Click);
    setMinimumWidth(420);
    Form_Load();
}

void AboutForm::Form_Load()
{
    const ApplicationState &app = AppState();
    setWindowTitle(app.AppTitle);
    if (!app.Logo.isEmpty() && QFileInfo(app.Logo).isFile()) {
        // With FitImage set, the picture is stretched to fill the square label, without keeping
        // its proportions.
        Image1->setScaledContents(app.FitImage != 0);
        QImageReader reader(app.Logo);
        const QImage picture = reader.read();
        // A file that cannot be decoded gives a null image; the picture area then stays empty and
        // the texts below are still set.
        if (!picture.isNull()) {
            QPixmap pixmap = QPixmap::fromImage(picture);
            // Without FitImage the label takes the picture's own size, with width and height each
            // limited to 400. A picture of 600 by 300 gets a label of 400 by 300 and shows its
            // middle part, since it is centred and not scaled.
            if (app.FitImage == 0)
                Image1->setFixedSize(pixmap.size().boundedTo(QSize(400, 400)));
            Image1->setPixmap(pixmap);
        }
    }
    lblVersion->setText(app.VersionText);
    lblCopy->setText(app.Copyright);
}

void AboutForm::cmdOK_Click()
{
    accept();
}
