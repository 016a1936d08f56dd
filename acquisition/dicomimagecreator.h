#pragma once
#include "platform/libimage.h"
#include "acquisition/bodypartpreset.h"
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

// Patient row 8 (the free text that new images carry) lives in the image's Study Description
// (0008,1030). Image creation writes it there; whoever shows or reads row 8 from an image reads
// it from there too (PatientRow8Text).
namespace PatientRow8Tag {
constexpr quint16 Group = 0x0008;
constexpr quint16 Element = 0x1030;
}
QString PatientRow8Text(const LibImage &image);

// Builds in memory the DICOM image of one picture file (TIFF, JPEG or Windows bitmap) with the
// patient rows, the current study, the panel and device data of the settings, a window from the
// pixel range and the body-part preset, the exposure index and the private display-state group
// (0019,0019)-(0019,0025). The main window holds one; ImportImage writes the image to the store.
class DicomImageCreator
{
public:
    struct StudyValues
    {
        QString StudyDate; // "yyyymmdd"
        QString StudyTime; // "HHMMSS"
    };

    // The preset of the body part chosen in the main window (the main window's GetWindowOffset).
    // Unset: an empty preset.
    std::function<BodyPartPreset()> GetWindowOffset;
    // Study date and time of the study new images join (CurrentStudy). Unset: empty values.
    std::function<StudyValues()> CurrentStudyValues;

    // The preset read for the last image created; ImportImage takes its AutoFilter from here.
    BodyPartPreset LastPreset;

    // The new image, or nullptr when the file is missing or cannot be made into an image (both
    // logged). imageNumber becomes the acquisition and instance number.
    LibImagePtr CreateDicomImage(const QString &path, qint16 imageNumber, qint16 seriesNumber,
                                 const QString &studyUID, const QString &seriesUID,
                                 const QString &seriesDate, const QString &seriesTime);

    // The picture kind for the toolkit's import, from the file extension: "TIF", "JPG", "BMP" or "".
    static QString PictureKind(const QString &path);
};

// The exposure index of a histogram: the highest index whose count exceeds 2 % of the peak
// (the 2 % rounded half to even), divided by 10; 0 when there is none.
double GetHistogramUpperLimit(const std::vector<qint32> &histogram);

// A person-name component as DICOM takes it: without "\", "^" and "=" of its own.
QString PersonNameComponent(const QString &text);
// A patient row's birth date as a DICOM date "yyyymmdd"; "" when the text holds no date.
QString DicomBirthDate(const QString &rowText);
// An integer string of a real value, rounded half to even.
QString IntegerStringHalfEven(double value);
