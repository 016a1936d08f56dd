/*
 * Runs a second top-level window whose viewer shows one image at a time, read back from a file
 * written just before. One static pointer holds the window: ShowForm creates it, and CloseForm
 * empties and drops it. Register and RegisterServices put lambdas into the hooks of the main
 * window and the core, which lead back to that pointer. A right-button drag makes this viewer
 * active on the press and hands back to the main one on the release.
 */
#include "secondaryform.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/programfolder.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QResizeEvent>
#include <cmath>
#include <exception>

namespace {

const char *kShowSource = "SecondaryForm ShowImage";

// Halves go to the even neighbour in the default rounding mode: 40.5 gives 40, 41.5 gives 42.
// Infinity and NaN have no integer value and give 0.
qint32 wholeNumber(double v) { return std::isfinite(v) ? qint32(std::nearbyint(v)) : 0; }

} // namespace

QPointer<SecondaryForm> SecondaryForm::s_instance;

SecondaryForm::MouseTools &SecondaryForm::Tools()
{
    // Built on first use and shared by the whole run, so the tools can be set before a window
    // exists and outlive one that is closed.
    static MouseTools tools;
    return tools;
}

SecondaryForm::SecondaryForm(MainWindow *mainForm) : QWidget(nullptr, Qt::Window), m_main(mainForm)
{
    setObjectName("SecondaryForm");
    // close() also deletes the form, and the QPointer s_instance then turns null by itself, so
    // ShowForm builds a new window after the user closed this one.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    dv2 = new DicomViewer(this);
    dv2->setObjectName("dv2");
    connect(dv2, &DicomViewer::MouseDown, this, &SecondaryForm::dv2_MouseDown);
    connect(dv2, &DicomViewer::MouseMove, this, &SecondaryForm::dv2_MouseMove);
    connect(dv2, &DicomViewer::MouseUp, this, &SecondaryForm::dv2_MouseUp);
}

SecondaryForm *SecondaryForm::instance() { return s_instance.data(); }

SecondaryForm *SecondaryForm::ShowForm(MainWindow *mainForm)
{
    SecondaryForm *form = s_instance.data();
    if (!form) {
        form = new SecondaryForm(mainForm);
        s_instance = form;
        form->Form_Load();
    }
    form->show();
    return form;
}

void SecondaryForm::CloseForm()
{
    SecondaryForm *form = s_instance.data();
    if (!form)
        return;
    form->ClearImages();
    s_instance = nullptr;
    // The active viewer must leave dv2 before close(), which gets the form and dv2 with it
    // deleted.
    if (ViewerTools::GetViewer() == form->dv2)
        ViewerTools::SetViewer(form->m_main ? form->m_main->DV[0] : nullptr);
    form->close();
}

void SecondaryForm::Form_Load()
{
    if (m_main) {
        setWindowIcon(m_main->windowIcon());
        // Opens on the monitor to the right of the main window.
        const QRect g = m_main->frameGeometry();
        // Moved before maximising, so that the window fills the monitor it was moved to. A frame
        // at left 0, 1920 wide, gives x 1920.
        move(g.left() + g.width(), g.top());
    }
    setWindowState(windowState() | Qt::WindowMaximized);
    Form_Resize();
}

void SecondaryForm::Form_Resize()
{
    if (isMinimized() || !dv2)
        return;
    dv2->setGeometry(0, 0, std::max(1, width() - TwipsToPixels(100)), std::max(1, height() - TwipsToPixels(200)));
}

void SecondaryForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void SecondaryForm::ClearImages()
{
    if (dv2)
        dv2->ViewerImages().RemoveAll();
}

void SecondaryForm::ShowImage(const LibImagePtr &image)
{
    try {
        // Emptied first, so a null image or a failing write leaves dv2 empty and not with the
        // previous picture.
        ClearImages();
        if (!image)
            throw LibError(LibError::InvalidArgument, QStringLiteral("No image to show"));
        const QString folder = ProgramFolder::file("Export");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/secondary.dcm");
        image->WriteFile(path, true);
        // dv2 gets an object of its own from the file, so its window and level can change without
        // touching the main viewer's image.
        LibImagePtr shown = dv2->ViewerImages().LoadFile(path);
        shown->setFitToCell(true);
        dv2->Redraw();
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), kShowSource);
    } catch (const std::exception &e) {
        LogError(0, QString::fromLocal8Bit(e.what()), kShowSource);
    }
}

void SecondaryForm::dv2_MouseDown(int button, int shift, int x, int y)
{
    if (button != 2)
        return;
    ViewerTools::SetViewer(dv2);
    if (Tools().Down)
        Tools().Down(button, shift, x, y);
}

void SecondaryForm::dv2_MouseMove(int button, int shift, int x, int y)
{
    if (button != 2)
        return;
    if (Tools().Move)
        Tools().Move(button, shift, x, y);
}

void SecondaryForm::dv2_MouseUp(int button, int shift, int x, int y)
{
    if (button != 2)
        return;
    if (Tools().Up)
        Tools().Up(button, shift, x, y);
    // After the tool's Up, which still has to act on dv2.
    ViewerTools::SetViewer(m_main ? m_main->DV[0] : nullptr);
}

void SecondaryForm::CopyWindowFromMainViewer()
{
    const ProgramSettings &s = Settings();
    SecondaryForm *form = s_instance.data();
    if (s.SecDisp != 1 || s.UpdateSecDisp != 1 || !form || !form->dv2)
        return;
    const LibImagePtr secondary = form->dv2->ViewerImages().ItemAt(1);
    const LibImagePtr current = Viewer().CurrentImage;
    // The two viewers hold separate objects of the same image, so the UIDs are compared and not
    // the pointers.
    if (!secondary || !current || secondary->SopInstanceUid() != current->SopInstanceUid())
        return;
    secondary->setWindowWidth(wholeNumber(current->WindowWidth()));
    secondary->setWindowCenter(wholeNumber(current->WindowCenter()));
    form->dv2->Redraw();
}

void SecondaryForm::RegisterServices(SubsystemServices &s)
{
    s.ShowSecondaryForm = [](MainWindow &f) { ShowForm(&f); };
    s.CloseSecondaryForm = [](MainWindow &) { CloseForm(); };
}

void SecondaryForm::Register(MainWindow &form)
{
    QPointer<MainWindow> main(&form);
    if (form.Strip) {
        form.Strip->hooks.ShowOnSecondary = [main](const LibImagePtr &image) {
            if (SecondaryForm *secondary = ShowForm(main))
                secondary->ShowImage(image);
        };
        form.Strip->hooks.ClearSecondary = [] {
            if (SecondaryForm *secondary = instance())
                secondary->ClearImages();
        };
    }
    if (form.ImageInfo)
        form.ImageInfo->SetSecondaryCaption = [](const QString &caption) {
            if (SecondaryForm *secondary = instance())
                secondary->setWindowTitle(caption);
        };
    // Slots run in the order of connection: to copy the window left by the release, this must be
    // connected after DV_MouseUp of ViewerCommands.
    if (form.DV[0])
        QObject::connect(form.DV[0], &DicomViewer::MouseUp, &form, [](int, int, int, int) { CopyWindowFromMainViewer(); });
}
