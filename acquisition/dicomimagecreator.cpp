/*
 * Turns a picture file into an in-memory DICOM image. CreateDicomImage imports the pixels first,
 * because the value range, the histogram and the grey or colour decision are read from them, and
 * these decide the window, the exposure index and the attributes written. Patient rows, settings
 * and the two callbacks supply the rest, with the text helpers here making the values fit their
 * DICOM form. DxImage::SetNewImageAttributes comes last and completes the image from what is
 * already set. Failures are logged and end in nullptr.
 */
#include "dicomimagecreator.h"
#include "acquisition/dximageattributes.h"
#include "core/errorlog.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "core/datetext.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Text of one patient row, for an attribute that holds one value: a "\" of its own would split it.
QString singleValue(const QString &text)
{
    QString t = text;
    t.replace('\\', '/');
    return t;
}

} // namespace

QString PatientRow8Text(const LibImage &image)
{
    return image.AttributeText(PatientRow8Tag::Group, PatientRow8Tag::Element);
}

QString PersonNameComponent(const QString &text)
{
    // In a DICOM person name "\" separates values, "^" components and "=" component groups.
    // "Mc^Coy" becomes "McCoy" instead of splitting into family and given name.
    QString t = text;
    t.remove('\\');
    t.remove('^');
    t.remove('=');
    return t;
}

QString DicomBirthDate(const QString &rowText)
{
    if (rowText.trimmed().isEmpty())
        return QString();
    const std::optional<QDate> d = DateText::parse(rowText.trimmed());
    if (!d || !d->isValid())
        return QString();
    return d->toString("yyyyMMdd");
}

QString IntegerStringHalfEven(double value)
{
    // NaN and infinity have no integer form, and converting them to qint64 would be undefined.
    if (!std::isfinite(value))
        return QString();
    // A tie goes to the even neighbour: 2.5 gives "2" and 3.5 gives "4".
    const double r = std::nearbyint(value); // the default rounding mode rounds half to even
    return QString::number(qint64(r));
}

double GetHistogramUpperLimit(const std::vector<qint32> &histogram)
{
    qint32 peak = 0;
    for (qint32 c : histogram)
        peak = std::max(peak, c);
    // A peak of 1000 gives a threshold of 20. A peak of 25 gives 0.5, which rounds to 0, so one
    // count is then enough.
    const double threshold = std::nearbyint(double(peak) / 100.0 * 2.0);
    // Searches from the top, so the first hit is the highest index; index 2345 returns 234.5. The
    // test comes before the decrement, which lets the unsigned index reach 0 without wrapping.
    for (size_t i = histogram.size(); i-- > 0;)
        if (double(histogram[i]) > threshold)
            return double(i) / 10.0;
    // Reached for an empty histogram or one without counts, where nothing exceeds the threshold of
    // 0.
    return 0.0;
}

QString DicomImageCreator::PictureKind(const QString &path)
{
    // Only the file name is searched for a dot, so "a.b/scan" has no extension rather than
    // "b/scan".
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf('.');
    const QString ext = dot >= 0 ? name.mid(dot + 1).toUpper() : QString();
    if (ext == "TIF" || ext == "TIFF")
        return "TIF";
    if (ext == "JPG" || ext == "JPEG")
        return "JPG";
    if (ext == "BMP")
        return "BMP";
    return QString();
}

LibImagePtr DicomImageCreator::CreateDicomImage(const QString &path, qint16 imageNumber, qint16 seriesNumber,
                                                const QString &studyUID, const QString &seriesUID,
                                                const QString &seriesDate, const QString &seriesTime)
{
    try {
        const QString kind = PictureKind(path);
        // One clock reading serves the acquisition and content attributes below, so their dates
        // and times agree.
        const QDateTime now = QDateTime::currentDateTime();
        const QString date = DicomClock::date(now);
        const QString time = DicomClock::time(now);

        auto image = std::make_shared<LibImage>();
        image->setStudyInstanceUid(studyUID);
        image->setSeriesInstanceUid(seriesUID);
        // A new UID for each call: importing the same file twice gives two distinct images.
        image->setSopInstanceUid(LibUidGenerator().NewUID());

        // A folder fails this test too. Checking before the import gives the log a message that
        // names the path.
        if (!QFileInfo(path).isFile()) {
            LogError(0, "File does not exists " + path + " (import failed)", "CreateDicomImage");
            return nullptr;
        }
        image->Import(path, kind);

        const BodyPartPreset preset = GetWindowOffset ? GetWindowOffset() : BodyPartPreset();
        // Kept only once the import has succeeded; when Import throws, the preset of the previous
        // image stays here.
        LastPreset = preset;

        const ProgramSettings &s = Settings();
        const PatientRows &rows = PatientFields();
        image->AddAttribute(0x0008, 0x0005, QStringLiteral("ISO_IR 100"));
        image->setPatientName(PersonNameComponent(rows.text(PatientRows::LastName)) + "^"
                              + PersonNameComponent(rows.text(PatientRows::FirstName)));
        image->setPatientID(singleValue(rows.text(PatientRows::PatientID)));
        image->setPatientBirthDate(DicomBirthDate(rows.text(PatientRows::Birthdate)));
        image->setPatientSex(singleValue(rows.text(PatientRows::Sex)));
        // The optional rows are written only when filled. SetNewImageAttributes later adds an
        // empty Accession Number if none is set, while Body Part Examined and Study Description
        // stay absent.
        if (!rows.text(PatientRows::Accessionnumber).isEmpty())
            image->AddAttribute(0x0008, 0x0050, singleValue(rows.text(PatientRows::Accessionnumber)));
        if (!rows.text(PatientRows::Bodypart).isEmpty())
            image->AddAttribute(0x0018, 0x0015, DxImage::BodyPartValue(rows.text(PatientRows::Bodypart)));
        if (!rows.text(PatientRows::Description).isEmpty())
            image->AddAttribute(PatientRow8Tag::Group, PatientRow8Tag::Element,
                                singleValue(rows.text(PatientRows::Description)));

        auto isGrey = [&] {
            const QString pi = image->AttributeText(0x0028, 0x0004).trimmed().toUpper();
            return pi == "MONOCHROME1" || pi == "MONOCHROME2";
        };
        // Value range and histogram are taken from the pixels as imported (decoded once); the
        // attributes set below leave the stored values as they are.
        const bool grey = isGrey();
        const qint64 max = qint64(std::llround(image->MaximumPixelValue(false)));
        const qint64 min = qint64(std::llround(image->MinimumPixelValue(false)));
        // The distance between the extremes, not the number of values: 0 to 255 gives 255. It is
        // also stored as text in the display-state group.
        const qint64 range = max - min;
        std::vector<qint32> histogram;
        // A colour picture keeps an empty histogram and gets no exposure index.
        if (grey)
            histogram = image->Histogram(double(min), double(max), 1.0);
        if (grey) {
            // The picture's own photometric interpretation stays: MONOCHROME1 where the picture
            // says low values are light (the panel's frames), MONOCHROME2 otherwise.
            if (PanelModelInUse() == 0) {
                image->AddAttribute(0x0008, 0x1090, QStringLiteral("4030-R"));
                // 12 bits stored only where every value fits them (the panel's frames); larger
                // values keep their 16.
                if (image->FindAttribute(0x0028, 0x0100).toInt() == 16 && min >= 0 && max <= 4095
                    && image->FindAttribute(0x0028, 0x0103).toInt() == 0) {
                    // 4095 is the largest value 12 bits hold. Bits Stored and High Bit must change
                    // together, since the high bit is counted from 0: 12 bits end at bit 11.
                    image->AddAttribute(0x0028, 0x0101, QStringLiteral("12"));
                    image->AddAttribute(0x0028, 0x0102, QStringLiteral("11"));
                }
            } else if (PanelModelInUse() == 1) {
                image->AddAttribute(0x0008, 0x1090, QStringLiteral("4030-E"));
            }
            image->AddAttribute(0x0018, 0x1405, IntegerStringHalfEven(GetHistogramUpperLimit(histogram)));
        }

        const StudyValues study = CurrentStudyValues ? CurrentStudyValues() : StudyValues();
        // Provisional: SetNewImageAttributes replaces the class with secondary capture for a
        // colour picture, and with the DX class when the setting is empty.
        image->AddAttribute(0x0008, 0x0016, s.SOPClassUID);
        image->AddAttribute(0x0008, 0x0020, study.StudyDate);
        image->AddAttribute(0x0008, 0x0021, seriesDate);
        image->AddAttribute(0x0008, 0x0022, date);
        image->AddAttribute(0x0008, 0x0023, date);
        image->AddAttribute(0x0008, 0x0030, study.StudyTime);
        image->AddAttribute(0x0008, 0x0031, seriesTime);
        image->AddAttribute(0x0008, 0x0032, time);
        image->AddAttribute(0x0008, 0x0033, time);
        image->AddAttribute(0x0008, 0x0060, s.Modality_Handle);
        image->AddAttribute(0x0008, 0x0070, QStringLiteral("Varian"));
        image->AddAttribute(0x0008, 0x0080, singleValue(s.Institution));
        image->AddAttribute(0x0010, 0x1020, QString());
        image->AddAttribute(0x0010, 0x1030, QString());
        image->AddAttribute(0x0010, 0x2180, QString());
        image->AddAttribute(0x0010, 0x21B0, QString());

        if (grey) {
            const QString pitch = s.PixelPitch.trimmed();
            // Must be set before SetNewImageAttributes, which copies it into Imager Pixel Spacing
            // and removes that attribute when there is no spacing.
            image->AddAttribute(0x0028, 0x0030, pitch + "\\" + pitch); // row and column spacing
        }

        // Half the range (not the mid-value) plus the preset's offset, the width the range plus the
        // preset's offset. The offsets are made for the panel's frames; so that no picture turns
        // almost black and white (an 8-bit one), the window is kept over at least half of the
        // picture's value range: at least that wide, and its centre moved no further than needed.
        const double span = double(std::llabs(range)) + 1.0;
        // Example: values 0 to 255, level offset -500 and width offset -1000. The span is 256 and
        // the centre starts at 127.5 - 500 = -372.5. The width would be -744, is raised to 1 and
        // then to 128. The middle is 128, so the centre may lie from 64 to 192 and becomes 64: the
        // window covers 0 to 128, half of the picture's values.
        double centre = double(range) / 2.0 + double(preset.LevelOffset);
        double width = std::max(1.0, span + double(preset.WidthOffset));
        width = std::max(width, span / 2.0);
        const double middle = double(min) + span / 2.0;
        // The width is at least 1 here, so the lower bound stays below the upper one, as
        // std::clamp requires.
        centre = std::clamp(centre, middle - width / 2.0, middle + width / 2.0);
        image->AddAttribute(0x0028, 0x1050, centre);
        image->AddAttribute(0x0028, 0x1051, width);
        image->setWindowCenter(centre);
        image->setWindowWidth(width);

        image->AddAttribute(0x0018, 0x1000, PanelState().PanelSerialNumber);
        image->AddAttribute(0x0018, 0x1020, QString("Tavorin %1.%2.%3").arg(XRAY_VERSION_MAJOR)
                                                .arg(XRAY_VERSION_MINOR).arg(XRAY_VERSION_PATCH));

        using namespace DisplayStateTag;
        image->AddAttribute(Group, PresetName, preset.Name);
        // The preset holds the strength in tenths: 25 is stored as 2.5.
        image->AddAttribute(Group, EdgeEnhance, double(preset.EdgeStrength) / 10.0);
        image->AddAttribute(Group, EdgeLength, qint32(preset.EdgeLength));
        image->AddAttribute(Group, RotateState, qint32(preset.Rotation));
        image->AddAttribute(Group, FlipState, qint32(preset.Flip));
        image->AddAttribute(Group, OriginalMarker, QStringLiteral("Original"));
        image->AddAttribute(Group, PixelRange, QString::number(range));

        image->AddAttribute(0x0020, 0x0011, seriesNumber);
        image->AddAttribute(0x0020, 0x0012, imageNumber);
        image->AddAttribute(0x0020, 0x0013, imageNumber);

        DxImage::PictureFacts facts;
        if (grey && (PanelModelInUse() == 0 || PanelModelInUse() == 1))
            facts.DetectorType = QStringLiteral("SCINTILLATOR"); // the panels' caesium iodide layer
        if (kind == QLatin1String("JPG")) {
            facts.LossyCompressed = true;
            const qint64 fileSize = QFileInfo(path).size();
            // The ratio takes one byte per uncompressed sample: 1000 x 1000 pixels with 3 samples
            // in a file of 300000 bytes give 10. A missing Samples per Pixel reads as 0 and counts
            // as 1.
            const qint64 samples = qint64(image->PixelWidth()) * image->PixelHeight()
                * std::max(1, image->FindAttribute(0x0028, 0x0002).toInt());
            // Avoids a division by zero; the ratio then stays 0 and SetNewImageAttributes leaves
            // it out.
            if (fileSize > 0)
                facts.LossyRatio = double(samples) / double(fileSize);
        }
        // Runs after the other attributes because it reads the photometric interpretation,
        // spacing, body part and modality, and fills what is still missing.
        DxImage::SetNewImageAttributes(*image, s.SOPClassUID, facts);
        return image;
    } catch (const LibError &e) {
        // A LibError brings its own number to the log; other standard exceptions are logged as
        // number 5. Both paths return nullptr, so a partly filled image does not reach the caller.
        LogError(e.number(), e.description(), "MainForm CreateDicomImage");
    } catch (const std::exception &e) {
        LogError(5, QString::fromLocal8Bit(e.what()), "MainForm CreateDicomImage");
    }
    return nullptr;
}
