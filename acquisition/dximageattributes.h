#pragma once
#include "platform/libimage.h"
#include <QString>
#include <QtGlobal>

// The attributes that make an image of this program a complete DICOM image of its class: a grey
// image a Digital X-Ray image for presentation, a colour picture a secondary capture (DX allows no
// colour). Image creation, the derived images (scale copy, crop, enhanced copy, side-marker copy)
// and nothing else write them. The private display-state group (0019,xxxx) is not touched here.
namespace DxImage {

inline const QString DxForPresentationClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1");
inline const QString SecondaryCaptureClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");

// True for an image whose pixels are colour (more than one sample, or no MONOCHROME interpretation).
bool IsColour(const LibImage &image);

// What image creation knows beyond the image itself.
struct PictureFacts
{
    QString DetectorType;     // "SCINTILLATOR" for a frame of the panel, "" when unknown
    bool LossyCompressed = false; // the picture came through lossy compression (JPEG)
    double LossyRatio = 0;    // its compression ratio, 0 when unknown
};

// A new image from a picture: Image Type ORIGINAL\PRIMARY and, by its pixels, the DX for
// presentation attributes (grey) or the secondary capture ones (colour, whose SOP class becomes
// secondary capture). sopClassUid is the class a grey image gets. The Type 2 attributes that
// nothing fills are added empty where missing.
void SetNewImageAttributes(LibImage &image, const QString &sopClassUid, const PictureFacts &facts);

// Presentation LUT Shape, Pixel Intensity Relationship and its Sign and the rescale of a grey image,
// from its photometric interpretation: MONOCHROME1 (low values light) INVERSE and sign +1,
// MONOCHROME2 IDENTITY and sign -1. keepSign: a sign the image has stays (its values are those of
// an image whose sign was settled). A colour image loses them.
void SetPixelPresentation(LibImage &image, bool keepSign = false);

// What the pixels of a derived copy are: its source's values (crop, enhancement) or a rendering of
// what the source showed (scale copy, side-marker copy).
enum class DerivedPixels { SourceValues, Rendering };

// A derived copy of source: Image Type DERIVED\SECONDARY, the Derivation Description, a Source Image
// Sequence naming source, its own content date and time (now), Instance Number next free in the
// series, Burned In Annotation YES when burnedIn (text or a marker in the pixels), the presentation
// attributes of its pixels, and secondary capture when its pixels are colour. The SOP Instance UID is
// the caller's business.
void MarkDerived(LibImage &copy, const LibImage &source, const QString &description, bool burnedIn,
                 DerivedPixels pixels);

// A window that shows stored values as they are (pixels rendered from a display): centre and width
// of the whole range of the Bits Stored.
void SetDisplayValueWindow(LibImage &image);

// The next Instance Number free in source's series: above every number of that series among the
// source, the images of the strip and the images the program numbered in the current series
// (whose counter then counts this one too).
qint32 NextFreeInstanceNumber(const LibImage &source);

// Body Part Examined (0018,0015) as its value representation takes it: upper case, letters, digits,
// blank and "_", at most 16 characters.
QString BodyPartValue(const QString &text);

} // namespace DxImage
