#include "acquisition/dximageattributes.h"
#include "acquisition/currentstudy.h"
#include "database/studystrip.h"
#include "platform/anatomicregion.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

namespace DxImage {

namespace {

void addIfMissing(LibImage &image, quint16 group, quint16 element)
{
    if (!image.FindAttribute(group, element).IsPresent())
        image.AddAttribute(group, element, QString());
}

// Attributes that belong only to a DX image; a colour picture (secondary capture) has none of them.
const quint16 kDxOnly[][2] = {
    {0x0008, 0x0068}, // Presentation Intent Type
    {0x0018, 0x1164}, // Imager Pixel Spacing
    {0x0018, 0x7004}, // Detector Type
    {0x0020, 0x0062}, // Image Laterality
    {0x0028, 0x1040}, {0x0028, 0x1041}, // Pixel Intensity Relationship (Sign)
    {0x0028, 0x1052}, {0x0028, 0x1053}, {0x0028, 0x1054}, // rescale
    {0x2050, 0x0020}, // Presentation LUT Shape
    {0x0040, 0x0555}, // Acquisition Context Sequence
};

void setDxAttributes(LibImage &image, const QString &sopClassUid, bool keepSign = false)
{
    image.AddAttribute(0x0008, 0x0016, sopClassUid);
    image.AddAttribute(0x0008, 0x0068, QStringLiteral("FOR PRESENTATION"));
    SetPixelPresentation(image, keepSign);
    // The detector's spacing is the image's: nothing is known of a magnification.
    const QString spacing = image.AttributeText(0x0028, 0x0030);
    if (!spacing.isEmpty())
        image.AddAttribute(0x0018, 0x1164, spacing);
    else
        image.RemoveAttribute(0x0018, 0x1164);
    // Nothing is known of the side imaged or of how the patient lay: the side stays unpaired/unknown
    // and the orientation is that of a radiograph shown in the usual way (patient's left to the
    // right, feet down).
    if (image.AttributeText(0x0020, 0x0062).isEmpty())
        image.AddAttribute(0x0020, 0x0062, QStringLiteral("U"));
    if (image.AttributeText(0x0020, 0x0020).isEmpty())
        image.AddAttribute(0x0020, 0x0020, QStringLiteral("L\\F"));
    addIfMissing(image, 0x0018, 0x7004);  // Detector Type
    addIfMissing(image, 0x0040, 0x0555);  // Acquisition Context Sequence
    // Laterality of the series is for a paired part without Image Laterality: with it, none.
    if (image.AttributeText(0x0020, 0x0060).isEmpty())
        image.RemoveAttribute(0x0020, 0x0060);
}

void setSecondaryCapture(LibImage &image)
{
    for (const auto &t : kDxOnly)
        image.RemoveAttribute(t[0], t[1]);
    image.AddAttribute(0x0008, 0x0016, SecondaryCaptureClass);
    if (image.AttributeText(0x0008, 0x0064).isEmpty())
        image.AddAttribute(0x0008, 0x0064, QStringLiteral("WSD")); // Conversion Type: workstation
    addIfMissing(image, 0x0020, 0x0020);  // Patient Orientation, unknown
    addIfMissing(image, 0x0020, 0x0060);  // Laterality, unknown (there is no Image Laterality)
}

// The Anatomic Region Sequence says in code what Body Part Examined says in words: empty only
// when no body part is known. A term without a standard code keeps its words in the program's
// own coding scheme.
void setAnatomicRegion(LibImage &image)
{
    const LibAttribute present = image.FindAttribute(0x0008, 0x2218);
    const QString bodyPart = image.AttributeText(0x0018, 0x0015).trimmed();
    if (bodyPart.isEmpty()) {
        // Type 2 for a DX image; a secondary capture has it only with an item.
        if (IsColour(image))
            image.RemoveAttribute(0x0008, 0x2218);
        else if (!present.IsPresent())
            image.Attributes().SetSequence(0x0008, 0x2218, {});
        return;
    }
    AnatomicRegionCode code;
    if (!AnatomicRegionOfBodyPart(bodyPart, code)) {
        code.CodeValue = bodyPart.left(16);
        code.CodingSchemeDesignator = QStringLiteral("99TAVORIN");
        code.CodeMeaning = bodyPart.left(64);
    }
    image.Attributes().SetSequence(0x0008, 0x2218, {{{0x0008, 0x0100, code.CodeValue},
                                                     {0x0008, 0x0102, code.CodingSchemeDesignator},
                                                     {0x0008, 0x0104, code.CodeMeaning}}});
}

void setType2(LibImage &image)
{
    // Modality is Type 1: an image made without the setting still says what it is.
    if (image.AttributeText(0x0008, 0x0060).trimmed().isEmpty())
        image.AddAttribute(0x0008, 0x0060, IsColour(image) ? QStringLiteral("OT") : QStringLiteral("DX"));
    addIfMissing(image, 0x0008, 0x0090);  // Referring Physician's Name
    addIfMissing(image, 0x0020, 0x0010);  // Study ID
    addIfMissing(image, 0x0008, 0x0050);  // Accession Number
    setAnatomicRegion(image);
    if (image.AttributeText(0x0028, 0x0301).isEmpty())
        image.AddAttribute(0x0028, 0x0301, QStringLiteral("NO")); // Burned In Annotation
    if (image.AttributeText(0x0028, 0x2110).isEmpty())
        image.AddAttribute(0x0028, 0x2110, QStringLiteral("00")); // Lossy Image Compression
}

} // namespace

bool IsColour(const LibImage &image)
{
    if (image.FindAttribute(0x0028, 0x0002).toInt() > 1)
        return true;
    const QString pi = image.AttributeText(0x0028, 0x0004).trimmed().toUpper();
    return !pi.isEmpty() && pi != QLatin1String("MONOCHROME1") && pi != QLatin1String("MONOCHROME2");
}

void SetPixelPresentation(LibImage &image, bool keepSign)
{
    if (IsColour(image)) {
        for (quint16 e : {0x1040, 0x1041, 0x1052, 0x1053, 0x1054})
            image.RemoveAttribute(0x0028, e);
        image.RemoveAttribute(0x2050, 0x0020);
        return;
    }
    const bool mono1 = image.AttributeText(0x0028, 0x0004).trimmed().toUpper() == QLatin1String("MONOCHROME1");
    image.AddAttribute(0x2050, 0x0020, mono1 ? QStringLiteral("INVERSE") : QStringLiteral("IDENTITY"));
    image.AddAttribute(0x0028, 0x1040, QStringLiteral("LIN"));
    if (!keepSign || image.AttributeText(0x0028, 0x1041).trimmed().isEmpty())
        image.AddAttribute(0x0028, 0x1041, qint32(mono1 ? 1 : -1));
    // Stored values are the values shown through the window: no rescale.
    if (image.AttributeText(0x0028, 0x1052).isEmpty())
        image.AddAttribute(0x0028, 0x1052, QStringLiteral("0"));
    if (image.AttributeText(0x0028, 0x1053).isEmpty())
        image.AddAttribute(0x0028, 0x1053, QStringLiteral("1"));
    image.AddAttribute(0x0028, 0x1054, QStringLiteral("US"));
}

void SetNewImageAttributes(LibImage &image, const QString &sopClassUid, const PictureFacts &facts)
{
    image.AddAttribute(0x0008, 0x0008, QStringLiteral("ORIGINAL\\PRIMARY"));
    if (facts.LossyCompressed) {
        image.AddAttribute(0x0028, 0x2110, QStringLiteral("01"));
        image.AddAttribute(0x0028, 0x2114, QStringLiteral("ISO_10918_1"));
        if (facts.LossyRatio > 0)
            image.AddAttribute(0x0028, 0x2112, QString::number(facts.LossyRatio, 'f', 1));
    } else {
        image.AddAttribute(0x0028, 0x2110, QStringLiteral("00"));
    }
    if (IsColour(image)) {
        setSecondaryCapture(image);
    } else {
        setDxAttributes(image, sopClassUid.isEmpty() ? DxForPresentationClass : sopClassUid);
        image.AddAttribute(0x0018, 0x7004, facts.DetectorType);
    }
    setType2(image);
}

void MarkDerived(LibImage &copy, const LibImage &source, const QString &description, bool burnedIn,
                 DerivedPixels pixels)
{
    const QString sourceClass = source.AttributeText(0x0008, 0x0016);
    const QString sourceUid = source.SopInstanceUid();
    copy.AddAttribute(0x0008, 0x0008, QStringLiteral("DERIVED\\SECONDARY"));
    copy.AddAttribute(0x0008, 0x2111, description.left(1024));
    copy.Attributes().SetSequence(0x0008, 0x2112, {{{0x0008, 0x1150, sourceClass}, {0x0008, 0x1155, sourceUid}}});
    const QDateTime now = QDateTime::currentDateTime();
    copy.AddAttribute(0x0008, 0x0023, DicomClock::date(now));
    copy.AddAttribute(0x0008, 0x0033, DicomClock::time(now));
    copy.AddAttribute(0x0020, 0x0013, NextFreeInstanceNumber(source));
    if (burnedIn)
        copy.AddAttribute(0x0028, 0x0301, QStringLiteral("YES"));
    if (IsColour(copy)) {
        setSecondaryCapture(copy);
    } else {
        QString cls = copy.AttributeText(0x0008, 0x0016);
        if (cls.isEmpty() || cls == SecondaryCaptureClass)
            cls = DxForPresentationClass;
        setDxAttributes(copy, cls, pixels == DerivedPixels::SourceValues);
    }
    setType2(copy);
}

void SetDisplayValueWindow(LibImage &image)
{
    if (IsColour(image))
        return;
    int bits = image.FindAttribute(0x0028, 0x0101).toInt();
    if (bits < 1 || bits > 16)
        bits = 8;
    const double full = double(1 << bits);
    image.AddAttribute(0x0028, 0x1050, full / 2.0);
    image.AddAttribute(0x0028, 0x1051, full);
    image.setWindowCenter(full / 2.0);
    image.setWindowWidth(full);
}

qint32 NextFreeInstanceNumber(const LibImage &source)
{
    const QString series = source.SeriesInstanceUid().trimmed();
    qint64 highest = std::max(0, source.FindAttribute(0x0020, 0x0013).toInt());
    if (!series.isEmpty()) {
        if (StudyStrip *strip = StudyStrip::current()) {
            for (int i = 1; i < strip->entryCount(); ++i) {
                if (!strip->entryVisible(i))
                    continue;
                try {
                    LibImage other;
                    other.ReadHeader(strip->entryPath(i));
                    if (other.SeriesInstanceUid().trimmed() == series)
                        highest = std::max<qint64>(highest, other.FindAttribute(0x0020, 0x0013).toInt());
                } catch (const LibError &) {
                    // a file that went away numbers nothing
                }
            }
        }
        CurrentStudyData &study = CurrentStudy();
        if (study.SeriesUID == series) {
            highest = std::max<qint64>(highest, study.ImageCounter);
            study.ImageCounter = qint32(std::min<qint64>(highest + 1, 32767));
        }
    }
    return qint32(std::min<qint64>(highest + 1, 32767));
}

QString BodyPartValue(const QString &text)
{
    QString out;
    for (const QChar c : text.trimmed().toUpper()) {
        const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char(' ') || c == QLatin1Char('_');
        out += ok ? c : QLatin1Char('_');
    }
    return out.left(16);
}

} // namespace DxImage
