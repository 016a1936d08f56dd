/*
 * Writes a copy of the current image with a bar of a chosen length in millimetres burnt into its
 * pixels. A menu entry gives the length, directly or through mnuZoomCustom_Click and
 * ScaleFromAnswer; CopyImageWithScale then reads the pixel spacing, has MakeScaleCopy draw and
 * render the bar, and writes the result as a new DICOM file to the scans folder. The source image
 * itself is left as it is, and failures are logged and shown to the user.
 */
#include "viewer/scalecopy.h"
#include "acquisition/dximageattributes.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include "platform/programfolder.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QDir>
#include <QInputDialog>
#include <QLocale>
#include <cmath>
#include <exception>

namespace {

const QString kSource = QStringLiteral("MainForm CopyImageWithScale");
constexpr quint32 kLightGrey = 0xCCCCCC; // red, green and blue 204
constexpr double kBarThickness = -50;    // the bar's 50 pixels lie on the side away from the edge
constexpr int kMargin = 5;

// A whole number as the 16-bit readings of the old label members gave it: rounded half to even.
int whole(double v) { return int(std::nearbyint(v)); }

// Texts of the title table, "" when the language database cannot be read.
QString titleText(const QString &key)
{
    QString text;
    try {
        OpenLanguageDatabase();
        text = GetTitleText(key);
    } catch (...) {
    }
    CloseLanguageDatabase();
    return text;
}

} // namespace

ScaleCopy::ScaleCopy(MainWindow *form, const ZoomMenu &entries, QObject *parent) : QObject(parent), m_form(form)
{
    // The question is asked through a replaceable function; Qt's input dialog is the preset. It is
    // set before the early return, so it exists without a form as well.
    InputBox = [this](const QString &prompt, const QString &title, const QString &defaultAnswer, bool *accepted) {
        return QInputDialog::getText(m_form, title, prompt, QLineEdit::Normal, defaultAnswer, accepted);
    };
    if (!form)
        return;
    const struct
    {
        QAction *entry;
        qint16 mm;
    } scales[] = {{entries.mnuZoom50, 50}, {entries.mnuZoom100, 100}, {entries.mnuZoom150, 150}, {entries.mnuZoom200, 200}};
    // Each lambda keeps its own copy of mm, because the scales array is gone when the constructor
    // returns.
    for (const auto &e : scales)
        if (e.entry)
            connect(e.entry, &QAction::triggered, this, [this, mm = e.mm] { CopyImageWithScale(mm); });
    if (entries.mnuZoomCustom)
        connect(entries.mnuZoomCustom, &QAction::triggered, this, &ScaleCopy::mnuZoomCustom_Click);
}

bool ScaleCopy::ScaleFromAnswer(const QString &answer, qint16 &mm)
{
    const QString text = answer.trimmed();
    if (text.isEmpty())
        return false;
    bool ok = false;
    // Typed by a person, so the decimal separator of the user's locale applies, "12,5" in a German
    // one.
    const double value = QLocale().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return false;
    const double rounded = std::nearbyint(value); // halves to even
    // The limits apply after rounding: 0.5 becomes 0 and is refused, 1.5 becomes 2, 499.4 becomes
    // 499, and 499.5 becomes 500 and is refused. mm is left untouched on refusal.
    if (!(rounded > 0 && rounded < 500))
        return false;
    mm = qint16(rounded);
    return true;
}

bool ScaleCopy::PixelSpacingOf(const LibImage &image, double &mmPerPixel)
{
    // Only the first value of Pixel Spacing is read, and MakeScaleCopy uses it for a vertical and
    // a horizontal bar alike.
    const LibAttribute spacing = image.FindAttribute(0x0028, 0x0030);
    if (!spacing.IsPresent() || spacing.ValueCount() < 1)
        return false;
    bool ok = false;
    const double v = spacing.ValueAt(0).toString().trimmed().toDouble(&ok); // DICOM writes "."
    // The spacing becomes a divisor, so zero, negative and non-finite values count as no spacing.
    if (!ok || !std::isfinite(v) || v <= 0)
        return false;
    mmPerPixel = v;
    return true;
}

LibImagePtr ScaleCopy::MakeScaleCopy(const LibImage &source, qint16 mm, double mmPerPixel)
{
    // Written as a negation so that NaN is refused too.
    if (!(mmPerPixel > 0))
        throw LibError(LibError::InvalidArgument, QStringLiteral("No pixel spacing"));
    // The bar length in image pixels: 100 mm at 0.2 mm per pixel gives 500. It fits only because
    // the canvas has scale 1, with one canvas pixel for each image pixel.
    const double length = double(mm) / mmPerPixel;

    // The whole image at scale 1, as it is shown.
    LibImagePtr canvas = source.MakeReducedCopy(0, 0, source.PixelWidth(), source.PixelHeight(), 1.0);
    // Whatever labels the copy carries would be burnt in with the bar, so they go first.
    canvas->Labels()->Clear();
    const int w = canvas->PixelWidth(), h = canvas->PixelHeight();

    auto text = std::make_shared<LibLabel>();
    text->LabelType = LibLabel::TextLabel;
    text->Text = QString::number(mm) + QStringLiteral(" mm");
    text->FontName = QStringLiteral("Tahoma");
    text->Anchored = true;
    text->MarkerFlag = false;
    text->Width = 200;
    text->Height = 50;
    text->Colour = kLightGrey;
    text->Presets = LibLabel::TransparentBackground;

    auto bar = std::make_shared<LibLabel>();
    bar->LabelType = LibLabel::RulerLabel;
    bar->Anchored = true;

    if (h > w) {
        // Portrait: a vertical bar at the right edge, its text turned beside it.
        bar->setExactHeight(length);
        bar->Width = kBarThickness;
        // The width is negative, so its absolute value is subtracted. With a canvas of 2000 x 3000
        // and a bar of 500 pixels, Left is 2000 - 50 - 5 = 1945 and Top is 1500 - 250 = 1250; the
        // text then starts at 1945 - 200 = 1745.
        bar->Left = w - whole(std::fabs(bar->Width)) - kMargin;
        bar->Top = h / 2.0 - whole(bar->Height) / 2.0;
        text->FontSize = 36;
        text->TextAngle = 90;
        text->Left = whole(bar->Left) - whole(text->Width);
        text->Top = h / 2.0;
    } else {
        // Landscape (a square too): a horizontal bar at the bottom, its text above it.
        bar->setExactWidth(length);
        bar->Height = kBarThickness;
        // With a canvas of 3000 x 2000 and a bar of 500 pixels, Left is 1500 - 250 = 1250, Top is
        // 2000 - 50 - 5 = 1945, and the text sits at 1945 - 150 = 1795.
        bar->Left = w / 2.0 - whole(bar->Width) / 2.0;
        bar->Top = h - whole(std::fabs(bar->Height)) - kMargin;
        text->FontSize = 36;
        text->Top = whole(bar->Top) - 150;
        text->Left = w / 2.0;
    }
    bar->Colour = kLightGrey;
    bar->Presets = LibLabel::TransparentBackground;
    canvas->Labels()->Add(bar);
    canvas->Labels()->Add(text);

    const int bitsStored = canvas->FindAttribute(0x0028, 0x0101).toInt();
    // From here on bar and text are pixels of the copy and no longer labels. A Bits Stored that is
    // missing or 0 falls back to 8.
    LibImagePtr copy = canvas->RenderWithLabels(bitsStored > 0 ? bitsStored : 8, 1, true, 1.0, 0, 0, 0, 0);

    // The source's attributes, except those that describe the pixels the rendering made.
    copy->CopyAttributesFrom(source, true);
    // Images with three samples per pixel are colour and keep their interpretation. The others
    // hold rendered grey values, in which higher means brighter, as MONOCHROME2 states.
    if (copy->FindAttribute(0x0028, 0x0002).toInt() != 3)
        copy->AddAttribute(0x0028, 0x0004, QStringLiteral("MONOCHROME2"));
    // The old window belongs to the source's pixel values and has to go before the new one is set
    // below.
    copy->RemoveAttribute(0x0028, 0x1050);
    copy->RemoveAttribute(0x0028, 0x1051);
    // These tags describe how the source was displayed; the rendered pixels are a new starting
    // point, to which that state no longer applies.
    for (quint16 e : {DisplayStateTag::EdgeLength, DisplayStateTag::RotateState, DisplayStateTag::FlipState,
                      DisplayStateTag::OriginalMarker, DisplayStateTag::PixelRange})
        copy->RemoveAttribute(DisplayStateTag::Group, e);
    // A modality LUT left in place would map the rendered values a second time.
    copy->RemoveAttribute(0x0028, 0x3000);
    // The pixels are display values now: the window shows them as they are.
    DxImage::SetDisplayValueWindow(*copy);
    DxImage::MarkDerived(*copy, source, QStringLiteral("Scale bar of %1 mm burnt in").arg(mm), true,
                         DxImage::DerivedPixels::Rendering);
    // Changed pixels make a new DICOM instance, which needs its own UID. CopyImageWithScale also
    // builds the file name from it, so it must be set before writing.
    copy->setSopInstanceUid(LibUidGenerator().NewUID());
    return copy;
}

void ScaleCopy::CopyImageWithScale(qint16 mm)
{
    if (!m_form || !m_form->DV[0] || m_form->DV[0]->ViewerImages().ItemCount() < 1)
        return;
    LibImagePtr source = ViewerTools::GetCurrentImage();
    if (!source)
        return;
    const QString title = AppState().AppTitle;
    double spacing = 0;
    // Without a spacing no length in millimetres can be drawn, so the user is told and nothing is
    // written.
    if (!PixelSpacingOf(*source, spacing)) {
        LogError(LibError::InvalidArgument, QStringLiteral("The image has no pixel spacing (0028,0030)"), kSource);
        MsgBox(m_form, titleText(QStringLiteral("ScaleCopyNoPixelSpacing")), MessageBoxes::Icon::Exclamation,
               MessageBoxes::Buttons::Ok, title);
        return;
    }
    try {
        LibImagePtr copy = MakeScaleCopy(*source, mm, spacing);
        // The copy is complete, so this reference to the source is given up before the file is
        // written.
        source.reset();
        const QString scans = ProgramFolder::file(QStringLiteral("scans"));
        QDir().mkpath(scans);
        // Written under a temporary name and renamed: the watcher never sees half a file.
        copy->WriteFile(scans + QLatin1Char('/') + copy->SopInstanceUid() + QStringLiteral(".dcm"), true);
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), kSource);
        MsgBox(m_form, titleText(QStringLiteral("ScaleCopyFailed")) + QStringLiteral("\r\n") + e.description(),
               MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok, title);
    } catch (const std::exception &e) {
        // The text of a general exception goes only to the log; the user sees the translated
        // message alone.
        LogError(0, QString::fromLocal8Bit(e.what()), kSource);
        MsgBox(m_form, titleText(QStringLiteral("ScaleCopyFailed")), MessageBoxes::Icon::Exclamation,
               MessageBoxes::Buttons::Ok, title);
    }
}

void ScaleCopy::mnuZoomCustom_Click()
{
    // Both stay empty when the texts cannot be read, and the question is still asked.
    QString title, prompt;
    try {
        OpenLanguageDatabase();
        title = GetTitleText(QStringLiteral("InputBoxScaleTitle"));
        prompt = GetTitleText(QStringLiteral("InputBoxScaleMessage"));
    } catch (...) {
    }
    CloseLanguageDatabase();
    bool accepted = false;
    // Without an InputBox function accepted stays false and nothing is copied.
    const QString answer = InputBox ? InputBox(prompt, title, QStringLiteral("250"), &accepted) : QString();
    qint16 mm = 0;
    // A cancelled question and an answer outside the limits both end here without a message.
    if (accepted && ScaleFromAnswer(answer, mm))
        CopyImageWithScale(mm);
}
