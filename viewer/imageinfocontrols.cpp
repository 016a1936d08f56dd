#include "imageinfocontrols.h"
#include "acquisition/currentstudy.h"
#include "acquisition/dicomimagecreator.h"
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "database/patientidchange.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "database/currentpatient.h"
#include "core/datetext.h"
#include "database/storedimages.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "viewer/bodypartcontrols.h"
#include "viewer/layoutcommands.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <algorithm>
#include <QRegularExpression>
#include <cmath>
#include <exception>

namespace {

DicomViewer *mainViewer(MainWindow *form) { return form ? form->DV[0] : nullptr; }

bool holdsImage(DicomViewer *viewer) { return viewer && viewer->ViewerImages().ItemCount() > 0; }

qint32 wholeNumber(double v) { return std::isfinite(v) ? qint32(std::nearbyint(v)) : 0; }

// Digits and single dots, no dot at either end, at most 64 characters.
bool validUid(const QString &uid)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return !uid.isEmpty() && uid.size() <= 64 && re.match(uid).hasMatch();
}

// Transfer syntaxes whose pixel data is not encapsulated: such an image is written as explicit
// VR little endian; a compressed one keeps its own syntax (its pixel data as it came).
bool uncompressedSyntax(const QString &ts)
{
    return ts.isEmpty() || ts == QLatin1String("1.2.840.10008.1.2") || ts == QLatin1String("1.2.840.10008.1.2.1")
           || ts == QLatin1String("1.2.840.10008.1.2.2") || ts == QLatin1String("1.2.840.10008.1.2.1.99");
}

// The number a load takes from a private display attribute (0 when it is missing or no number).
double storedDisplayNumber(const LibImage &image, quint16 element)
{
    const LibAttribute a = image.FindAttribute(DisplayStateTag::Group, element);
    if (!a.IsPresent() || a.AttributeValue().isNull())
        return 0.0;
    bool ok = false;
    const double v = a.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

template <typename F> void step(F &&f)
{
    try {
        f();
    } catch (...) {
    }
}

} // namespace

ImageInfoControls::ImageInfoControls(MainWindow *form, const Controls &controls, QObject *parent)
    : QObject(parent), m_form(form)
{
    if (!form)
        return;
    // The viewer state acts on the main viewer and reports to the window's slider and status bar.
    ViewerState &v = Viewer();
    v.ActiveViewer = form->DV[0];
    QPointer<MainWindow> f(form);
    QPointer<QSlider> slider(controls.Slider1);
    v.SetSliderValue = [slider](int value) {
        if (slider)
            slider->setValue(std::clamp(value, slider->minimum(), slider->maximum()));
    };
    v.SetExposureText = [f](const QString &text) {
        if (f)
            f->SetStatusText(3, text);
    };
    // The body-part commands act on the displayed image.
    if (BodyPartControls *parts = form->BodyParts) {
        parts->DisplayedImage = [f]() -> LibImagePtr {
            return f && holdsImage(f->DV[0]) ? ViewerTools::GetCurrentImage() : nullptr;
        };
        parts->CurrentImage = [] { return Viewer().CurrentImage; };
        parts->ActiveViewerImage = [] { return ViewerTools::ViewerCurrentImage(); };
    }
    // A click on another pane: the comment box shows that pane's comment, and the pane left keeps
    // what was typed for it.
    v.CurrentPaneChanged = [f](const LibImagePtr &before, const LibImagePtr &now) {
        if (!f || !f->txtImageComment)
            return;
        const QString typed = f->txtImageComment->text().trimmed();
        if (before && before->AttributeText(0x0020, 0x4000) != typed)
            before->AddAttribute(0x0020, 0x4000, typed);
        const QString comment = now ? now->AttributeText(0x0020, 0x4000) : QString();
        f->txtImageComment->setText(comment);
        CurrentPatient().setImageComment(comment);
        if (now)
            step([&] { ViewerTools::ApplyPixelRange(*now); });
    };
    LayoutCommands::connectToolbar(*form, controls.tbLayout);
    MoveFile = [](const QString &source, const QString &target) { ::MoveFile(source, target); };
    TakeStudy = [](const QString &studyUid, const QString &studyDate, const QString &studyTime) {
        TakeStudyFromImage(CurrentStudy(), studyUid, studyDate, studyTime);
    };
}

void TakeStudyFromImage(CurrentStudyData &study, const QString &studyUid, const QString &studyDate,
                        const QString &studyTime)
{
    if (study.StudyUID != studyUid) {
        // Another study: its new images start a series and a count of their own.
        study.SeriesUID.clear();
        study.SeriesStudyUID.clear();
        study.ImageCounter = 0;
    }
    study.takeFromImage(studyUid, studyDate, studyTime);
}

ImageInfoControls::~ImageInfoControls()
{
    // The state outlives the window: it no longer reaches it.
    ViewerState &v = Viewer();
    if (m_form && v.ActiveViewer == m_form->DV[0])
        v.ActiveViewer = nullptr;
    v.SetSliderValue = nullptr;
    v.SetExposureText = nullptr;
    v.CurrentPaneChanged = nullptr;
}

void RegisterViewerStateServices(SubsystemServices &s)
{
    s.SetViewerLayout = [](MainWindow &form, qint16 rows, qint16 columns) {
        if (!ViewerTools::GetViewer())
            ViewerTools::SetViewer(form.DV[0]);
        ViewerTools::SetViewerLayout(rows, columns);
    };
    Imports().SaveCurrentImage = [](const QString &folder) {
        MainWindow *form = MainWindow::instance();
        return form && form->ImageInfo ? form->ImageInfo->SaveCurrentImage(folder) : QString();
    };
    // A changed patient ID reaches the images on show too, so that their saved display state
    // does not bring the old ID back.
    PatientIdRewrite::ImagesInMemoryHook() = [](const QStringList &uids, const QString &newId) {
        MainWindow *form = MainWindow::instance();
        DicomViewer *viewer = form ? mainViewer(form) : nullptr;
        if (!viewer)
            return;
        const LibImageList &images = viewer->ViewerImages();
        for (int i = 1; i <= images.ItemCount(); ++i) {
            const LibImagePtr image = images.ItemAt(i);
            if (image && uids.contains(image->SopInstanceUid().trimmed()))
                image->setPatientID(newId);
        }
    };
}

void ImageInfoControls::RemoveShutterAttributes(LibImage &image)
{
    static const quint16 elements[] = {0x1600, 0x1602, 0x1604, 0x1606, 0x1608, 0x1610, 0x1612, 0x1620};
    for (quint16 e : elements)
        image.RemoveAttribute(0x0018, e);
}

void ImageInfoControls::WriteDisplayState(LibImage &target, const LibImage &shown, const QString &comment)
{
    target.AddAttribute(0x0028, 0x1050, wholeNumber(shown.WindowCenter()));
    target.AddAttribute(0x0028, 0x1051, wholeNumber(shown.WindowWidth()));
    target.AddAttribute(DisplayStateTag::Group, DisplayStateTag::EdgeEnhance, shown.DisplayEdgeStrength());
    target.AddAttribute(DisplayStateTag::Group, DisplayStateTag::EdgeLength, shown.DisplayEdgeLength());
    target.AddAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState, shown.DisplayRotation());
    target.AddAttribute(DisplayStateTag::Group, DisplayStateTag::FlipState, shown.DisplayFlip());
    target.AddAttribute(0x0020, 0x4000, comment.trimmed());
}

bool ImageInfoControls::NeedsSaving(const LibImage &shown, const QString &comment)
{
    if (shown.FileName().isEmpty() || shown.EditedSinceRead())
        return true;
    if (wholeNumber(shown.WindowCenter()) != wholeNumber(shown.ReadWindowCenter())
        || wholeNumber(shown.WindowWidth()) != wholeNumber(shown.ReadWindowWidth()))
        return true;
    // What loading the stored attributes again would show (the setters bound the values alike).
    LibImage loaded;
    loaded.setDisplayEdgeStrength(storedDisplayNumber(shown, DisplayStateTag::EdgeEnhance));
    loaded.setDisplayEdgeLength(ViewerTools::RoundEven(storedDisplayNumber(shown, DisplayStateTag::EdgeLength)));
    loaded.setDisplayRotation(ViewerTools::RoundEven(storedDisplayNumber(shown, DisplayStateTag::RotateState)));
    loaded.setDisplayFlip(ViewerTools::RoundEven(storedDisplayNumber(shown, DisplayStateTag::FlipState)));
    // The strength is stored in single precision.
    if (std::fabs(loaded.DisplayEdgeStrength() - shown.DisplayEdgeStrength()) > 1e-5
        || loaded.DisplayEdgeLength() != shown.DisplayEdgeLength() || loaded.DisplayRotation() != shown.DisplayRotation()
        || loaded.DisplayFlip() != shown.DisplayFlip())
        return true;
    return comment.trimmed() != shown.AttributeText(0x0020, 0x4000).trimmed();
}

void ImageInfoControls::ShowImageInfo()
{
    DicomViewer *viewer = mainViewer(m_form);
    if (!holdsImage(viewer))
        return;
    const LibImagePtr image = viewer->ViewerCurrentImage();
    if (!image)
        return;

    // No row keeps a value of the previous patient: all eight are emptied first.
    PatientRows &rows = PatientFields();
    rows.clearValues();
    const QStringList name = image->PatientName().split('^');
    const QString lastName = name.value(0).trimmed();
    const QString firstName = name.value(1).trimmed();
    const QString patientId = image->PatientID();
    step([&] { rows.setText(PatientRows::PatientID, patientId); });
    step([&] { rows.setText(PatientRows::LastName, lastName); });
    step([&] { rows.setText(PatientRows::FirstName, firstName); });
    step([&] { rows.setText(PatientRows::Birthdate, DateText::toDisplay(image->PatientBirthDate().trimmed())); });
    step([&] { rows.setText(PatientRows::Sex, image->PatientSex().trimmed()); });
    step([&] { rows.setText(PatientRows::Accessionnumber, image->AttributeText(0x0008, 0x0050)); });
    step([&] { rows.setText(PatientRows::Bodypart, image->AttributeText(0x0018, 0x0015)); });
    step([&] { rows.setText(PatientRows::Description, PatientRow8Text(*image)); });

    // The patient is taken: the caption shows it and the X-ray button becomes "xray".
    step([&] { CurrentPatient().TakePatient(patientId, lastName, firstName); });
    step([&] {
        if (m_form)
            m_form->SetXRayButtonImage(QStringLiteral("xray"));
    });

    step([&] {
        const QString comment = image->AttributeText(0x0020, 0x4000);
        if (m_form && m_form->txtImageComment)
            m_form->txtImageComment->setText(comment);
        CurrentPatient().setImageComment(comment);
    });

    step([&] { ViewerTools::ApplyPixelRange(*image); });

    step([&] {
        // The study time is Study Time; Content Time only stands in when it is missing.
        QString studyTime = image->AttributeText(0x0008, 0x0030).trimmed();
        if (studyTime.isEmpty())
            studyTime = image->AttributeText(0x0008, 0x0033).trimmed();
        if (TakeStudy)
            TakeStudy(image->StudyInstanceUid().trimmed(), image->AttributeText(0x0008, 0x0020).trimmed(), studyTime);
    });

    const QString caption = PatientWindowCaption(patientId, lastName, firstName);
    step([&] {
        if (m_form)
            m_form->setWindowTitle(caption);
    });
    step([&] {
        if (Settings().SecDisp == 1 && SetSecondaryCaption)
            SetSecondaryCaption(caption);
    });
    step([] { AddPatient2Database(); });
}

QString ImageInfoControls::SaveCurrentImage(QString &folder)
{
    DicomViewer *viewer = mainViewer(m_form);
    if (!holdsImage(viewer))
        return QString();
    const LibImagePtr current = viewer->ViewerCurrentImage();
    const QString comment = m_form && m_form->txtImageComment ? m_form->txtImageComment->text() : QString();
    // Every pane's image goes back with its own state: the current one with the comment box, the
    // others with the comment they took along when another pane was clicked. The magnifier's
    // lens is no image of its own.
    std::vector<LibImagePtr> images;
    for (const LibImagePtr &image : viewer->ViewerImages().items())
        if (image && !image->OwnDisplayRect())
            images.push_back(image);

    struct Written
    {
        QString copy;
        QString target;
    };
    std::vector<Written> written;
    QString result;
    QString resultTarget;
    const QString base = folder;
    if (Viewer().DoEvents)
        Viewer().DoEvents();
    int failed = 0;
    for (const LibImagePtr &image : images) {
        try {
            const QString own = image == current ? comment : image->AttributeText(0x0020, 0x4000);
            // The stored file and its preview already show what this pane shows.
            if (!NeedsSaving(*image, own))
                continue;
            WriteDisplayState(*image, *image, own);

            // The state goes back to the file the image was read from; an image made in memory to
            // its place in the image storage directory.
            QString target = image->FileName();
            const QString uid = image->SopInstanceUid().trimmed();
            if (target.isEmpty()) {
                if (!validUid(uid))
                    throw LibError(LibError::InvalidArgument,
                                   QStringLiteral("The image has no valid SOP Instance UID (\"%1\")").arg(uid));
                target = Settings().ImageStorageDir + uid + QStringLiteral(".dcm");
            }
            // An image deleted while it was shown (clean-up, image list) is not written back.
            if (StoredImages::wasDeleted(image->FileName())) {
                LogError(0, QStringLiteral("Deleted image not written back: ") + target,
                         QStringLiteral("MainForm SaveCurrentImage"));
                continue;
            }
            const QFileInfo targetInfo(target);
            const QString workingCopy = QDir(base).filePath(targetInfo.fileName());
            QDir().mkpath(QFileInfo(workingCopy).absolutePath());
            const QString ts = image->TransferSyntaxUid();
            if (uncompressedSyntax(ts)) {
                image->WriteFile(workingCopy, true);
            } else {
                try {
                    image->WriteFile(workingCopy, true, ts); // the pixel data as received, nothing recompressed
                } catch (const LibError &) {
                    image->WriteFile(workingCopy, true);     // decoded pixels, losslessly
                }
            }
            written.push_back({workingCopy, target});
            if (image == current || result.isEmpty()) {
                result = workingCopy;
                resultTarget = target;
                AppState().PendingMoveTarget = target;
            }

            const QString preview = targetInfo.absolutePath() + QLatin1Char('/') + targetInfo.completeBaseName()
                                    + QStringLiteral(".jpg");
            if (ExportFile)
                ExportFile(*image, preview);
        } catch (const LibError &e) {
            ++failed;
            LogError(e.number(), e.description(), QStringLiteral("MainForm SaveCurrentImage"));
        } catch (const std::exception &e) {
            ++failed;
            LogError(0, QString::fromLocal8Bit(e.what()), QStringLiteral("MainForm SaveCurrentImage"));
        }
    }
    // Nothing could be written: the viewer keeps the images (as a failed save always did).
    if (written.empty() && failed > 0)
        return QString();

    images.clear();
    ViewerTools::ClearViewer();
    if (Viewer().DoEvents)
        Viewer().DoEvents();
    if (written.empty())
        return QString();
    // The stored files take the new state now, before anything reads them again.
    if (MoveFile) {
        for (const Written &w : written) {
            if (w.copy == result)
                continue;
            MoveFile(w.copy, w.target);
        }
        AppState().PendingMoveTarget = resultTarget;
        MoveFile(result, resultTarget);
    }
    folder = result;
    return result;
}

void ImageInfoControls::UpdateDicomImages(LibImagePtr &image)
{
    try {
        ReadPatientFields();
        DicomViewer *viewer = mainViewer(m_form);
        if (!image)
            image = holdsImage(viewer) ? viewer->ViewerCurrentImage() : nullptr;
        if (!image || !holdsImage(viewer))
            return;
        // The pane that shows the image (the same SOP Instance UID) gives its state; the comment
        // box belongs to the current pane, another pane's comment is the one it took along.
        const LibImagePtr current = viewer->ViewerCurrentImage();
        LibImagePtr shown;
        if (current && current->SopInstanceUid() == image->SopInstanceUid())
            shown = current;
        for (int i = 1; !shown && i <= viewer->ViewerImages().ItemCount(); ++i) {
            const LibImagePtr candidate = viewer->ViewerImages().ItemAt(i);
            if (candidate && !candidate->OwnDisplayRect() && candidate->SopInstanceUid() == image->SopInstanceUid())
                shown = candidate;
        }
        if (!shown)
            return;
        WriteDisplayState(*image, *shown,
                          shown == current ? CurrentPatient().Comment : shown->AttributeText(0x0020, 0x4000));
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), QStringLiteral("Mainform UpdateDicomImages"));
    } catch (const std::exception &e) {
        LogError(0, QString::fromLocal8Bit(e.what()), QStringLiteral("Mainform UpdateDicomImages"));
    }
}
