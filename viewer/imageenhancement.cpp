/*
 * Sends a copy of the displayed image through an edge enhancement in one of three strengths. Menu
 * actions, buttons and the import service all end in cmdImgEnhancement_Click, which runs requests
 * one after another through runOnce. That writes the copy to Export with its own identity and
 * names a result file in scans, then either starts edge.exe with a job file or runs ProgressForm
 * with the library, depending on Settings().ExEdge. The displayed image is altered for a moment
 * while the copy is made and then restored. Most work runs inside step, which swallows failures,
 * so later code checks results such as the input file itself.
 */
#include "viewer/imageenhancement.h"
#include "acquisition/dximageattributes.h"
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include "platform/programfolder.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <exception>

namespace {

const QString kSource = QStringLiteral("cmdImgEnhancement");

// One step of the handler: a failure is logged and the next step runs.
template <typename F> void step(F &&f)
{
    // LibError is caught first so that its own number reaches the log; other standard exceptions
    // are logged with number 0.
    try {
        f();
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), kSource);
    } catch (const std::exception &e) {
        LogError(0, QString::fromLocal8Bit(e.what()), kSource);
    }
}

// Looks at viewer DV[0], whereas runOnce works on ViewerTools::GetCurrentImage(); that is why
// runOnce also tests the image pointer.
bool holdsImage(const MainWindow *form)
{
    return form && form->DV[0] && form->DV[0]->ViewerImages().ItemCount() > 0;
}

void removeForced(const QString &path)
{
    QFile f(path);
    if (f.exists()) {
        // A read-only file cannot be deleted on Windows, so write permission is added first. A
        // missing file is no error, and a failed removal is not reported.
        f.setPermissions(f.permissions() | QFileDevice::WriteOwner);
        f.remove();
    }
}

} // namespace

ImageEnhancement::ImageEnhancement(MainWindow *form, const Triggers &triggers, QObject *parent)
    : QObject(parent), m_form(form)
{
    // Set before the test for form, so it exists without a main window; UpdateDicomImages and
    // BodyPart then stay empty, which runOnce checks before calling them.
    StartProgram = [](const QString &program, const QString &folder) { return ::StartProgram(program, {}, folder); };
    if (!form)
        return;
    UpdateDicomImages = [form] {
        if (form->ImageInfo) {
            LibImagePtr none;
            form->ImageInfo->UpdateDicomImages(none);
        }
    };
    BodyPart = [form]() -> QString {
        // Touch screens choose the body part in a list, other screens in a combo box. No selection
        // gives an empty string.
        if (Settings().TouchScreen == 1) {
            const QListWidgetItem *item = form->lstBodypart ? form->lstBodypart->currentItem() : nullptr;
            return item ? item->text() : QString();
        }
        return form->cmbBodypart ? form->cmbBodypart->currentText() : QString();
    };

    // A null trigger fails both casts and is simply not connected. With this as context object,
    // the connections end when this object is destroyed.
    const auto hook = [this](QObject *sender, qint16 index) {
        if (auto *action = qobject_cast<QAction *>(sender))
            connect(action, &QAction::triggered, this, [this, index] { cmdImgEnhancement_Click(index); });
        else if (auto *button = qobject_cast<QPushButton *>(sender))
            connect(button, &QPushButton::clicked, this, [this, index] { cmdImgEnhancement_Click(index); });
    };
    hook(triggers.mnuImageFilterWeak, 0);
    hook(triggers.mnuImageFilterMedium, 1);
    hook(triggers.mnuImageFilterStrong, 2);
    for (qint16 i = 0; i < 3; ++i)
        hook(triggers.cmdImgEnhancement[i], i);
    hook(triggers.cmdTouchFilterSoft, 0);
    hook(triggers.cmdTouchFilterMedium, 1);
    hook(triggers.cmdTouchFilterStrong, 2);
}

// The leading backslash separates the name from the body part folder that runOnce puts before it.
// An unknown index gives an empty name, on which runOnce stops before touching anything.
QString ImageEnhancement::ParameterFileName(int index)
{
    switch (index) {
    case 0: return QStringLiteral("\\enhancement_weak.par");
    case 1: return QStringLiteral("\\enhancement_medium.par");
    case 2: return QStringLiteral("\\enhancement_strong.par");
    default: return QString();
    }
}

// The label is appended to the preset name, and runOnce finds already enhanced images by the word
// "Enhancement" in it, case-sensitive. A label without that word would escape the check.
QString ImageEnhancement::StrengthLabel(int index)
{
    switch (index) {
    case 0: return QStringLiteral("Enhancement weak");
    case 1: return QStringLiteral("Enhancement medium");
    case 2: return QStringLiteral("Enhancement strong");
    default: return QString();
    }
}

// Five lines, each ended by CR LF: input, output, width, height, parameter file. A width of 2048
// is written as " 2048", a negative number without the extra space.
QByteArray ImageEnhancement::EdgeJobText(const QString &input, const QString &output, qint32 width, qint32 height,
                                         const QString &parameterFile)
{
    // Numbers as the old job files had them: the place of the sign, then the digits.
    const auto number = [](qint32 v) { return (v < 0 ? QString::number(v) : QStringLiteral(" ") + QString::number(v)); };
    const QString text = input + QStringLiteral("\r\n") + output + QStringLiteral("\r\n") + number(width)
                         + QStringLiteral("\r\n") + number(height) + QStringLiteral("\r\n") + parameterFile
                         + QStringLiteral("\r\n");
    return text.toLocal8Bit();
}

void ImageEnhancement::cmdImgEnhancement_Click(qint16 Index)
{
    // Message boxes and ProgressForm::exec() run their own event loop, so another click can arrive
    // while runOnce is still on the stack.
    if (m_running) {
        // One enhancement at a time: this one follows when the running one has ended.
        m_queued.append(Index);
        return;
    }
    m_running = true;
    runOnce(Index);
    // Requests run in the order of the clicks. Each takes the image that is current when its turn
    // comes, not the one shown when it was clicked. Clicks during this loop join the same queue,
    // as m_running is still set.
    while (!m_queued.isEmpty())
        runOnce(m_queued.takeFirst());
    m_running = false;
}

void ImageEnhancement::runOnce(qint16 Index)
{
    if (!holdsImage(m_form))
        return;
    const QString parameterName = ParameterFileName(Index);
    const QString label = StrengthLabel(Index);
    if (parameterName.isEmpty())
        return;

    // Comes before GetCurrentImage, so the image fetched below is the one current after the
    // update.
    step([&] {
        if (UpdateDicomImages)
            UpdateDicomImages();
    });

    LibImagePtr image = ViewerTools::GetCurrentImage();
    if (!image)
        return;
    const QString uid = image->SopInstanceUid().trimmed();
    // The outside program reads its input when it gets to it: that file is its own, not the
    // working copy "Export/<uid>.dcm" that saving the image on show writes and moves.
    const QString input = ProgramFolder::file(QStringLiteral("Export/") +
                                              (Settings().ExEdge == 1 ? QStringLiteral("edge-") : QString()) + uid +
                                              QStringLiteral(".dcm"));
    const QString output = ProgramFolder::file(QStringLiteral("scans/") + uid + QStringLiteral(".dcm"));
    const QString title = AppState().AppTitle;
    if (!LibUidGenerator::isValidUid(uid)) {
        // The UID names both files: without a valid one nothing is written anywhere.
        LogError(LibError::InvalidArgument, QStringLiteral("The image has no valid SOP Instance UID (\"%1\")").arg(uid), kSource);
        MsgBox(m_form, Messages()[9], MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, title);
        return;
    }

    // A leftover from an earlier run would pass the existence test further down and hide a failed
    // write.
    step([&] { removeForced(input); });

    // The marker must be off the image before it is cloned, or the enhanced copy would carry it
    // too; hadMarker remembers to put it back.
    bool hadMarker = false;
    const LibAttribute marker = image->FindAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker);
    if (marker.IsPresent()) {
        image->RemoveAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker);
        hadMarker = true;
    } else {
        const LibAttribute preset = image->FindAttribute(DisplayStateTag::Group, DisplayStateTag::PresetName);
        // Without the marker, a preset name that mentions an enhancement means the image is
        // already enhanced, so a second pass is refused. Nothing has been changed on this path, so
        // the return has nothing to restore.
        if (preset.IsPresent() && preset.Text().contains(QStringLiteral("Enhancement"), Qt::CaseSensitive)) {
            MsgBox(m_form, Messages()[54], MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok, title);
            return;
        }
    }

    const QString oldPreset = image->AttributeText(DisplayStateTag::Group, DisplayStateTag::PresetName);
    step([&] {
        // Set before the clone so that the written copy carries it: "Chest" becomes "Chest
        // Enhancement weak".
        image->AddAttribute(DisplayStateTag::Group, DisplayStateTag::PresetName, oldPreset + QStringLiteral(" ") + label);
        QDir().mkpath(QFileInfo(input).absolutePath());
        // The working input is already the enhanced image-to-be: a derived image of its own,
        // written from a copy so that the displayed image keeps its identity.
        LibImagePtr work = image->Clone();
        DxImage::MarkDerived(*work, *image, label, false, DxImage::DerivedPixels::SourceValues);
        // The file name keeps the UID of the displayed image, while the data set inside gets a new
        // one; the two differ on purpose.
        work->setSopInstanceUid(LibUidGenerator().NewUID());
        work->WriteFile(input, true);
    });
    // The displayed image keeps what it had, also when the write failed.
    step([&] { image->AddAttribute(DisplayStateTag::Group, DisplayStateTag::PresetName, oldPreset); });
    // A step of its own, so the marker returns even if restoring the preset name failed.
    if (hadMarker)
        step([&] { image->AddAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker, QStringLiteral("Original")); });

    // step reports no result, so the file's existence decides whether the copy was written.
    if (!QFileInfo::exists(input)) {
        MsgBox(m_form, Messages()[9], MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, title);
        return;
    }

    const QString bodyPart = BodyPart ? BodyPart() : QString();
    // With body part "Chest" and index 0 the name is LUT\Chest\enhancement_weak.par.
    const QString parameterFile = ProgramFolder::file(QStringLiteral("LUT\\") + bodyPart + parameterName);
    // Capped before the cast to 16 bits: 40000 becomes 32767, where the cast alone would wrap it
    // to -25536.
    const qint32 width = qint16(std::min(image->PixelWidth(), 32767));
    const qint32 height = qint16(std::min(image->PixelHeight(), 32767));

    if (Settings().ExEdge == 1) {
        step([&] {
            // QSaveFile writes to a temporary file and puts it in place on commit, so edge.def
            // does not appear half written. The throw hands any failure to step for logging.
            QSaveFile job(ProgramFolder::file(QStringLiteral("edge.def")));
            if (!job.open(QIODevice::WriteOnly) || job.write(EdgeJobText(input, output, width, height, parameterFile)) < 0
                || !job.commit())
                throw LibError(LibError::FileAccess, QStringLiteral("Cannot write %1").arg(job.fileName()));
        });
        step([&] {
            const QString program = ProgramFolder::file(QStringLiteral("edge.exe"));
            // A return of 0 counts as not started. The program folder is passed as its folder,
            // which is also where edge.def was written.
            if (!StartProgram || StartProgram(program, ProgramFolder::path()) == 0)
                throw LibError(LibError::FileNotFound, QStringLiteral("Cannot start %1").arg(program));
        });
        // The input file stays in place on this path, because the outside program still has to
        // read it.
        image.reset();
        return;
    }

    step([&] {
        ProgressForm progress(m_form);
        progress.Library = Library;
        progress.InitalizeSettings(input, output, width, height, parameterFile);
        // Blocks until the dialog ends, so the input can be cleared away afterwards.
        progress.exec();
    });
    image.reset();
    // The working input has served: it goes, whatever the library returned.
    if (QFileInfo::exists(input)) {
        const QString done = input + QStringLiteral(".done");
        // QFile::rename does not overwrite, so an old .done file has to go first. Renaming before
        // deleting frees the input name even if the deletion then fails; if the rename fails, the
        // input is deleted directly.
        removeForced(done);
        if (QFile::rename(input, done))
            removeForced(done);
        else
            removeForced(input);
    }
}

void RegisterImageEnhancementServices(SubsystemServices &)
{
    // The main window is looked up at each call, not at registration, so the order of the two does
    // not matter. Without a window or its Enhancement the call does nothing.
    Imports().cmdImgEnhancement_Click = [](int index) {
        MainWindow *form = MainWindow::instance();
        if (form && form->Enhancement)
            form->Enhancement->cmdImgEnhancement_Click(qint16(index));
    };
}
