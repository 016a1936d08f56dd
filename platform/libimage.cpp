/*
 * Keeps one DICOM image as a DCMTK data set and carries it between files, decoded samples and
 * finished pictures. The data set in m_file is the master copy; decoded pixels are a cache that
 * renderSource builds on demand from the first frame, and histogram, windows, copies and rendering
 * read through it. Changes must report what they touched: dataChanged drops decoded pixels,
 * descriptionChanged sets them aside for reuse, and both count an edit. SetPixels is the way back
 * from samples to the data set, used by imports, region copies and rendered pictures. m_cacheMutex
 * guards the decoded pixels, m_renderMutex the render cache, and they are locked one after the
 * other, not nested.
 */
#include "platform/libimage.h"
#include "platform/imagerender.h"
#include "platform/jpeg2000codec.h"
#include "platform/liberror.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrfd.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include "platform/labelpainter.h"
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <tiffio.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <malloc.h>
#include <unistd.h>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

// Shared with libattribute.cpp.
QVariant decodeDisplayStateValue(DcmElement *el, char kind);
char displayStateKind(quint16 group, quint16 element);
void putDisplayStateElement(DcmItem *item, quint16 group, quint16 element, const QVariant &value);

namespace {

Uint16 getUS(DcmItem *ds, const DcmTagKey &k, Uint16 def)
{
    // The default is put back after a failed look-up, so a missing or unreadable element gives
    // exactly def. Callers chain this: a missing BitsStored falls back to BitsAllocated, and a
    // missing HighBit to BitsStored - 1.
    Uint16 v = def;
    if (ds->findAndGetUint16(k, v).bad())
        v = def;
    return v;
}

QString getText(DcmItem *ds, const DcmTagKey &k)
{
    // The array look-up returns all values of the element with their backslashes, not just the
    // first. Trimming removes the blanks that pad DICOM strings to even length, so that
    // comparisons such as with MONOCHROME2 work.
    OFString s;
    if (ds->findAndGetOFStringArray(k, s).bad())
        return QString();
    return QString::fromLatin1(s.c_str()).trimmed();
}

double getDS(DcmItem *ds, const DcmTagKey &k, double def)
{
    // Only the first value of a multi-valued element is read (position 0). An absent element gives
    // def.
    Float64 v = def;
    if (ds->findAndGetFloat64(k, v, 0).bad())
        return def;
    return v;
}

// Display-state elements arrive with whatever VR a peer's re-encoding left (UN after an implicit VR
// transfer, LO because the element numbers look like private creators, ...): put them back with
// their own VRs so that every later reader and writer sees them as written.
void normaliseDisplayState(DcmDataset *ds)
{
    // The element numbers from PresetName to PixelRange are visited one by one, both ends
    // included. OFFalse keeps the search at the top level, so elements of the same number inside
    // sequences are left alone.
    for (quint16 e = DisplayStateTag::PresetName; e <= DisplayStateTag::PixelRange; ++e) {
        DcmElement *el = nullptr;
        if (ds->findAndGetElement(DcmTagKey(DisplayStateTag::Group, e), el, OFFalse).bad() || !el)
            continue;
        const char kind = displayStateKind(DisplayStateTag::Group, e);
        // Kind 'T' is stored as text (LO), 'D' as doubles (FD), and whatever else displayStateKind
        // returns as signed 32-bit integers (SL). An element that already has the wanted VR is
        // skipped, so running this twice changes nothing more.
        const DcmEVR want = kind == 'T' ? EVR_LO : kind == 'D' ? EVR_FD : EVR_SL;
        if (el->ident() == want)
            continue;
        // The value is decoded from the element as it came before anything is put back under the
        // same tag, because el belongs to the data set and should not be used once its tag has
        // been written again.
        const QVariant v = decodeDisplayStateValue(el, kind);
        try {
            putDisplayStateElement(ds, DisplayStateTag::Group, e, v);
        } catch (const LibError &) {
            // leave it as it came
        }
    }
}

// The pixel data element and whether it holds data (native or encapsulated).
DcmPixelData *pixelDataOf(DcmItem *ds)
{
    // The VR check is what makes the cast below valid: an element under the pixel data tag is
    // taken for a DcmPixelData only if it identifies itself as one. Callers get null for absent
    // and for empty pixel data alike.
    DcmElement *el = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, el, OFFalse).bad() || !el || el->ident() != EVR_PixelData)
        return nullptr;
    auto *pd = static_cast<DcmPixelData *>(el);
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *param = nullptr;
    pd->getCurrentRepresentationKey(xfer, param);
    if (DcmXfer(xfer).isEncapsulated()) {
        DcmPixelSequence *seq = nullptr;
        // The first item of an encapsulated sequence is the offset table, so at least two items
        // are needed before there is a fragment to decode. A sequence with the table alone counts
        // as no pixel data.
        if (pd->getEncapsulatedRepresentation(xfer, param, seq).good() && seq && seq->card() > 1)
            return pd;
        return nullptr;
    }
    return pd->getLength() > 0 ? pd : nullptr;
}

bool isEncapsulated(DcmPixelData *pd)
{
    // The current representation is asked, not the syntax the file was read with, since
    // chooseRepresentation in WriteFile can switch between the two. pd must not be null; callers
    // check pixelDataOf first.
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *param = nullptr;
    pd->getCurrentRepresentationKey(xfer, param);
    return DcmXfer(xfer).isEncapsulated();
}

// Elements whose change changes the decoded pixels.
bool describesPixels(quint16 group, quint16 element)
{
    // The pixel data element itself counts too, but AddAttribute and RemoveAttribute test for it
    // beforehand because it needs dataChanged instead of descriptionChanged. Window centre and
    // width are not in the list: they affect how samples are shown, not what they decode to, so
    // changing them keeps the cache.
    if (group == 0x7FE0 && element == 0x0010)
        return true;
    if (group != 0x0028)
        return false;
    switch (element) {
    case 0x0002: case 0x0004: case 0x0006: case 0x0008: case 0x0010: case 0x0011:
    case 0x0100: case 0x0101: case 0x0102: case 0x0103: case 0x1052: case 0x1053:
        return true;
    default:
        return false;
    }
}

} // namespace

void LibImage::registerCodecs()
{
    // Registration works on DCMTK's process-wide codec list, so it runs once however many images
    // are made and on whichever thread comes first. Other threads that arrive meanwhile wait in
    // call_once until the codecs are ready.
    static std::once_flag once;
    std::call_once(once, [] {
        // Full-size images are allocated and freed one after the other: keep them in the heap
        // instead of mapping fresh, zeroed pages from the system for every image.
        mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        // Freed memory at the top of the heap is handed back to the system only beyond this size,
        // so the buffer of one image can be reused for the next.
        mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
        // Decoded colour JPEG comes back as RGB.
        DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation);
        DJEncoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DJLSEncoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        DcmRLEEncoderRegistration::registerCodecs();
        Jpeg2000DecoderRegistration::registerCodecs();
    });
}

LibImage::LibImage() : m_file(std::make_unique<DcmFileFormat>()), m_labels(std::make_shared<LibLabelList>())
{
    // Every image passes here before it can touch pixel data, so no caller has to register the
    // codecs itself.
    registerCodecs();
}

LibImage::~LibImage() = default;

DcmDataset *LibImage::dataset() const
{
    return m_file->getDataset();
}

LibImagePtr LibImage::fromDataset(std::unique_ptr<DcmDataset> dataset)
{
    // A null data set gives an empty image instead of an error. Otherwise ownership moves twice:
    // release() gives up the unique pointer and the file format becomes the owner, so the caller's
    // pointer is empty afterwards.
    auto img = std::make_shared<LibImage>();
    if (dataset) {
        // The file format takes the data set over without copying it.
        img->m_file = std::make_unique<DcmFileFormat>(dataset.release(), OFFalse);
        // The display-state elements are repaired before anything else reads them. The window
        // comes next, and it may decode the pixels when the data set names none.
        normaliseDisplayState(img->dataset());
        img->initDisplayFromAttributes();
    }
    return img;
}

LibImagePtr LibImage::Clone() const
{
    auto img = std::make_shared<LibImage>();
    // The data set is copied in full, so attributes of the two images can be edited independently
    // from here on.
    img->m_file = std::make_unique<DcmFileFormat>(*m_file);
    img->m_fileName = m_fileName;
    {
        // The decoded pixels are shared, not copied, which spares the clone a decode. The lock
        // covers this image only, because nobody else knows the new one yet. Since both images
        // then hold the same buffer, renderSource sees a use count above 1 after a description
        // change and decodes anew instead of altering pixels the other image still shows.
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        img->m_source = m_source;
        img->m_sourcePixels = m_sourcePixels;
    }
    img->m_edits = m_edits;
    img->m_readWindowCenter = m_readWindowCenter;
    img->m_readWindowWidth = m_readWindowWidth;
    img->m_windowCenter = m_windowCenter;
    img->m_windowWidth = m_windowWidth;
    img->m_zoom = m_zoom;
    img->m_fitToCell = m_fitToCell;
    img->m_scrollX = m_scrollX;
    img->m_scrollY = m_scrollY;
    img->m_rotation = m_rotation;
    img->m_flip = m_flip;
    img->m_edgeStrength = m_edgeStrength;
    img->m_edgeLength = m_edgeLength;
    img->m_drawQuality1 = m_drawQuality1;
    img->m_drawQuality2 = m_drawQuality2;
    img->m_lutEnabled = m_lutEnabled;
    img->m_selectionMarker = m_selectionMarker;
    img->m_frameWidth = m_frameWidth;
    img->m_frameColour = m_frameColour;
    img->m_ownDisplayRect = m_ownDisplayRect;
    img->m_displayRect = m_displayRect;
    img->m_tag = m_tag;
    img->m_cell = m_cell;
    // Each label is copied as an object of its own; sharing the pointers would make an edit in one
    // image appear in the other.
    for (const LibLabelPtr &l : m_labels->items())
        img->m_labels->Add(std::make_shared<LibLabel>(*l));
    return img;
}

// ---- files -----------------------------------------------------------------------------------

// Reads path into the image; values longer than maxReadLength bytes stay in the file until they
// are asked for.
void LibImage::loadFile(const QString &path, quint32 maxReadLength)
{
    // Checked first so that a missing file gets its own error number; a folder at that path is
    // refused the same way. Everything else that goes wrong while reading is reported as
    // BadFormat.
    if (!QFileInfo(path).isFile())
        throw LibError(LibError::FileNotFound, QStringLiteral("File not found: %1").arg(path));
    // The file is read into a separate object and swapped in only after all checks have passed.
    // When any of them throws, the image still has its former data set, file name and decoded
    // pixels.
    auto file = std::make_unique<DcmFileFormat>();
    const QByteArray native = QFile::encodeName(path);
    OFCondition c = file->loadFile(native.constData(), EXS_Unknown, EGL_noChange, Uint32(maxReadLength), ERM_autoDetect);
    if (c.bad())
        throw LibError(LibError::BadFormat, QStringLiteral("Cannot read DICOM file %1: %2").arg(path, QString::fromLatin1(c.text())));
    DcmDataset *ds = file->getDataset();
    // Automatic detection accepts data without a meta header, so a load without error is not
    // enough: a data set that ended up with no elements is refused here.
    if (!ds || ds->card() == 0)
        throw LibError(LibError::BadFormat, QStringLiteral("Not a DICOM file: %1").arg(path));
    m_file = std::move(file);
    m_fileName = path;
    // Needed after the swap, because cached pixels and the render cache still belong to the
    // previous data set. It also raises m_edits, which ReadFile sets back to 0 at its end.
    dataChanged();
}

void LibImage::ReadFile(const QString &path)
{
    // Everything is read at once: the file may be moved away right after reading.
    loadFile(path, 0xFFFFFFFFu);
    // The order matters: the window set-up may decode the pixels, and the edit count is cleared
    // last because loadFile has raised it through dataChanged.
    normaliseDisplayState(dataset());
    initDisplayFromAttributes();
    m_edits = 0;
}

void LibImage::ReadHeader(const QString &path)
{
    // Long values (the pixel data) stay in the file and are read only when asked for.
    loadFile(path, 4096);
}

// Takes the stored window if both values are there and the width is not 0, otherwise the full
// range of the decoded pixels. If that cannot be decoded, both become 0. Without a stored window
// and without pixel data neither argument is written, so they keep what the caller had in them.
void LibImage::windowFromAttributes(double &centre, double &width) const
{
    DcmDataset *ds = dataset();
    Float64 c = 0, w = 0;
    const bool haveC = ds->findAndGetFloat64(DCM_WindowCenter, c, 0).good();
    const bool haveW = ds->findAndGetFloat64(DCM_WindowWidth, w, 0).good();
    // Both values must be present: a centre without a width, or a width of 0, describes no usable
    // range and falls through to the computed window.
    if (haveC && haveW && w != 0) {
        centre = c;
        width = w;
    } else if (HasPixelData()) {
        try {
            DefaultWindow(centre, width);
        } catch (const LibError &) {
            centre = 0;
            width = 0;
        }
    }
}

void LibImage::initDisplayFromAttributes()
{
    // The window is remembered twice: m_windowCenter and m_windowWidth are the ones in use, while
    // the m_read pair keeps what the data set gave, for comparison after the user has changed the
    // display.
    windowFromAttributes(m_windowCenter, m_windowWidth);
    m_readWindowCenter = m_windowCenter;
    m_readWindowWidth = m_windowWidth;
}

void LibImage::SetStoredFile(const QString &path)
{
    // Meant to follow a successful WriteFile, which is const and leaves file name and edit count
    // alone. The remembered window is taken from the attributes just stored, not from the one on
    // display, which may differ.
    m_fileName = path;
    m_edits = 0;
    windowFromAttributes(m_readWindowCenter, m_readWindowWidth);
}

QString LibImage::TransferSyntaxUid() const
{
    // The meta header is asked first. An image without one, for instance built from a received
    // data set, falls back to the syntax its data set was read in, and an empty string means that
    // neither is known.
    OFString s;
    if (m_file->getMetaInfo() && m_file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, s).good())
        return QString::fromLatin1(s.c_str()).trimmed();
    const E_TransferSyntax x = dataset()->getOriginalXfer();
    if (x == EXS_Unknown)
        return QString();
    return QString::fromLatin1(DcmXfer(x).getXferID());
}

void LibImage::WriteFile(const QString &path, bool part10, const QString &transferSyntax) const
{
    E_TransferSyntax xfer = EXS_LittleEndianExplicit;
    if (!transferSyntax.isEmpty()) {
        DcmXfer x(transferSyntax.toLatin1().constData());
        if (x.getXfer() == EXS_Unknown)
            throw LibError(LibError::Unsupported, QStringLiteral("Unknown transfer syntax %1").arg(transferSyntax));
        xfer = x.getXfer();
    }
    DcmDataset *ds = dataset();
    // Choosing the representation compresses or decompresses the pixel data inside the data set
    // itself, although the method is const. It can fail for lack of a codec or for an unsuitable
    // pixel layout, hence the test before any file is created.
    if (ds->chooseRepresentation(xfer, nullptr).bad() || !ds->canWriteXfer(xfer))
        throw LibError(LibError::Unsupported, QStringLiteral("Cannot write the image in transfer syntax %1")
                       .arg(QString::fromLatin1(DcmXfer(xfer).getXferID())));
    const QFileInfo fi(path);
    // The temporary file lies in the target's own folder, under a hidden name, so that the rename
    // at the end stays within one file system. For example /data/a.dcm is first written as
    // /data/.a.dcm.part.
    const QString tmp = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".part");
    const QByteArray nativeTmp = QFile::encodeName(tmp);
    OFCondition c;
    if (part10) {
        // A fresh meta header that matches the data set.
        DcmMetaInfo *meta = m_file->getMetaInfo();
        if (meta) {
            // remove() takes the element out and hands it to the caller, so it has to be deleted
            // here; for an absent element it returns null and the delete does nothing. Without
            // these removals, values from an earlier read or an earlier syntax could remain in the
            // header.
            delete meta->remove(DCM_MediaStorageSOPClassUID);
            delete meta->remove(DCM_MediaStorageSOPInstanceUID);
            delete meta->remove(DCM_TransferSyntaxUID);
        }
        c = m_file->saveFile(nativeTmp.constData(), xfer, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat);
    } else {
        c = ds->saveFile(nativeTmp.constData(), xfer, EET_ExplicitLength, EGL_recalcGL);
    }
    if (c.bad()) {
        QFile::remove(tmp);
        throw LibError(LibError::FileAccess, QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLatin1(c.text())));
    }
    // One rename over the old file.
    if (::rename(nativeTmp.constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        throw LibError(LibError::FileAccess, QStringLiteral("Cannot write %1").arg(path));
    }
}

// ---- attributes ------------------------------------------------------------------------------

LibAttributes LibImage::Attributes() const { return LibAttributes(dataset()); }
LibAttribute LibImage::FindAttribute(quint16 group, quint16 element) const { return Attributes().Item(group, element); }

void LibImage::AddAttribute(quint16 group, quint16 element, const QVariant &value)
{
    // Edits must come through here and not through Attributes().Add directly, because only this
    // method counts the edit and invalidates the pixels. For elements that concern the pixels
    // m_edits rises twice, once here and once in the change method, so it tells whether something
    // changed and not how many calls were made.
    Attributes().Add(group, element, value);
    ++m_edits;
    if (group == 0x7FE0 && element == 0x0010)
        dataChanged();
    else if (describesPixels(group, element))
        descriptionChanged();
}

bool LibImage::RemoveAttribute(quint16 group, quint16 element)
{
    // Removing an element that is not there counts as no edit and leaves the caches intact.
    const bool removed = Attributes().Remove(group, element);
    if (removed)
        ++m_edits;
    if (removed && group == 0x7FE0 && element == 0x0010)
        dataChanged();
    else if (removed && describesPixels(group, element))
        descriptionChanged();
    return removed;
}

QString LibImage::AttributeText(quint16 group, quint16 element) const
{
    return FindAttribute(group, element).Text();
}

// Each use makes a getter and a setter for one text element. The setter goes through AddAttribute,
// so these properties count as edits like any other attribute change.
#define TEXT_PROPERTY(getter, setter, key)                                                    \
    QString LibImage::getter() const { return AttributeText(key.getGroup(), key.getElement()); } \
    void LibImage::setter(const QString &v) { AddAttribute(key.getGroup(), key.getElement(), v); }

TEXT_PROPERTY(PatientName, setPatientName, DCM_PatientName)
TEXT_PROPERTY(PatientID, setPatientID, DCM_PatientID)
TEXT_PROPERTY(PatientBirthDate, setPatientBirthDate, DCM_PatientBirthDate)
TEXT_PROPERTY(PatientSex, setPatientSex, DCM_PatientSex)
TEXT_PROPERTY(StudyDescription, setStudyDescription, DCM_StudyDescription)
TEXT_PROPERTY(SeriesDescription, setSeriesDescription, DCM_SeriesDescription)
TEXT_PROPERTY(StudyInstanceUid, setStudyInstanceUid, DCM_StudyInstanceUID)
TEXT_PROPERTY(SeriesInstanceUid, setSeriesInstanceUid, DCM_SeriesInstanceUID)
TEXT_PROPERTY(SopInstanceUid, setSopInstanceUid, DCM_SOPInstanceUID)

// ---- pixels ----------------------------------------------------------------------------------

int LibImage::PixelWidth() const { return getUS(dataset(), DCM_Columns, 0); }
int LibImage::PixelHeight() const { return getUS(dataset(), DCM_Rows, 0); }

bool LibImage::HasPixelData() const
{
    return pixelDataOf(dataset()) != nullptr;
}

int LibImage::FrameCount() const
{
    Sint32 n = 1;
    // A missing, unreadable or non-positive count is taken as a single frame. Without pixel data
    // the result is 0 whatever the element says, so a header-only image reports no frames.
    if (dataset()->findAndGetSint32(DCM_NumberOfFrames, n).bad() || n < 1)
        n = 1;
    return HasPixelData() ? int(n) : 0;
}

namespace {

// What a reader or decoder found on the way: the smallest and largest grey sample, and the
// half-size level of the grey samples (built while their rows were in the cache).
struct FoundWhileReading
{
    // lo and hi mean something only while this is true. Readers that take no range on the way
    // leave it false, and RenderSource is then built without one.
    bool known = false;
    // The start values are the wrong way round on purpose: the first sample lowers lo and raises
    // hi, so no special case is needed for it.
    quint16 lo = 0xFFFF;
    quint16 hi = 0;
    // Stays null unless the reader built it; at present the strip path of readTiff is what fills
    // it.
    std::shared_ptr<PixelBuffer> half;
};

// True when the data set's pixel data are plain 16-bit unsigned grey words whose stored bits start
// at bit 0 (native, not compressed, long enough for one frame): decoding them keeps each word's
// low `bitsStored` bits. `head` gets the description decoding would give (no samples).
bool plainGreyLayout(DcmDataset *ds, PixelBuffer &head)
{
    const int rows = getUS(ds, DCM_Rows, 0), cols = getUS(ds, DCM_Columns, 0);
    const int bitsAlloc = getUS(ds, DCM_BitsAllocated, 0);
    const int bitsStored = getUS(ds, DCM_BitsStored, bitsAlloc);
    const int highBit = getUS(ds, DCM_HighBit, bitsStored - 1);
    const QString photometric = getText(ds, DCM_PhotometricInterpretation).toUpper();
    DcmPixelData *pixelData = pixelDataOf(ds);
    // The list keeps to cases where a stored word masked to bitsStored is the sample itself. With
    // 16 bits allocated and 12 stored, high bit 11 passes; high bit 15 needs a shift and fails, as
    // do signed, compressed and colour data. The length test covers one frame, for example 2 x
    // 3000 x 3000 = 18,000,000 bytes. head is left untouched when the answer is false.
    if (!pixelData || isEncapsulated(pixelData) || rows <= 0 || cols <= 0 || getUS(ds, DCM_SamplesPerPixel, 1) != 1
        || bitsAlloc != 16 || bitsStored <= 0 || bitsStored > 16 || highBit != bitsStored - 1
        || getUS(ds, DCM_PixelRepresentation, 0) != 0
        || (photometric != QLatin1String("MONOCHROME1") && photometric != QLatin1String("MONOCHROME2"))
        || size_t(pixelData->getLength()) < size_t(rows) * size_t(cols) * 2)
        return false;
    head = PixelBuffer();
    head.width = cols;
    head.height = rows;
    head.bitsStored = bitsStored;
    head.monochrome1 = photometric == QLatin1String("MONOCHROME1");
    head.rescaleSlope = getDS(ds, DCM_RescaleSlope, 1.0);
    head.rescaleIntercept = getDS(ds, DCM_RescaleIntercept, 0.0);
    // A slope of 0 would turn every sample into the same value, so it is treated as no scaling.
    // decodeFrame and Import use the same rule, which keeps reused and freshly decoded pixels
    // alike.
    if (head.rescaleSlope == 0)
        head.rescaleSlope = 1.0;
    return true;
}

// Decodes frame `frame` (0-based) of the data set into a PixelBuffer. range gets the smallest
// and largest grey sample where the decode takes them on the way.
PixelBuffer decodeFrame(DcmDataset *ds, int frame, FoundWhileReading &range)
{
    PixelBuffer pb;
    const int rows = getUS(ds, DCM_Rows, 0), cols = getUS(ds, DCM_Columns, 0);
    const int spp = getUS(ds, DCM_SamplesPerPixel, 1);
    const int bitsAlloc = getUS(ds, DCM_BitsAllocated, 0);
    const int bitsStored = getUS(ds, DCM_BitsStored, bitsAlloc);
    const int highBit = getUS(ds, DCM_HighBit, bitsStored - 1);
    const bool isSigned = getUS(ds, DCM_PixelRepresentation, 0) == 1;
    const int planar = getUS(ds, DCM_PlanarConfiguration, 0);
    QString photometric = getText(ds, DCM_PhotometricInterpretation).toUpper();
    DcmPixelData *pixelData = pixelDataOf(ds);
    if (!pixelData)
        throw LibError(LibError::NoPixelData, QStringLiteral("The image has no pixel data"));
    // These limits carry the arithmetic below: the stored bits must lie fully inside the allocated
    // ones, so the shift highBit + 1 - bitsStored is never negative and the mask never exceeds 16
    // bits. 12 stored bits in 16 allow a high bit from 11 to 15.
    if (rows <= 0 || cols <= 0 || (bitsAlloc != 8 && bitsAlloc != 16) || (spp != 1 && spp != 3)
        || bitsStored <= 0 || bitsStored > bitsAlloc || highBit < bitsStored - 1 || highBit >= bitsAlloc)
        throw LibError(LibError::Unsupported, QStringLiteral("Unsupported pixel layout: %1 x %2, %3 samples, %4 bits allocated, %5 stored")
                       .arg(cols).arg(rows).arg(spp).arg(bitsAlloc).arg(bitsStored));
    if (spp == 1 && photometric != QLatin1String("MONOCHROME1") && photometric != QLatin1String("MONOCHROME2"))
        throw LibError(LibError::Unsupported, QStringLiteral("Unsupported photometric interpretation %1").arg(photometric));
    // The factors are widened to size_t before multiplying, because rows x columns x samples x
    // bytes can exceed a 32-bit int at the largest sizes.
    const size_t n = size_t(rows) * size_t(cols);
    const size_t frameBytes = n * size_t(spp) * size_t(bitsAlloc / 8);

    std::vector<Uint8> buffer;
    const Uint8 *bytes = nullptr;
    const Uint16 *words = nullptr;
    const bool encapsulated = isEncapsulated(pixelData);
    if (encapsulated) {
        buffer.resize(frameBytes + 1);
        Uint32 startFragment = 0;
        OFString colourModel;
        OFCondition c = pixelData->getUncompressedFrame(ds, Uint32(frame), startFragment, buffer.data(), Uint32(frameBytes), colourModel);
        if (c.bad())
            throw LibError(LibError::BadFormat, QStringLiteral("Cannot decode the compressed pixel data: %1").arg(QString::fromLatin1(c.text())));
        // The decoder may hand back a colour model other than the stored one, typically RGB for
        // JPEG data kept as YBR. What it reports replaces the attribute's value, otherwise the
        // conversion at the end would be applied to samples that are already RGB.
        if (!colourModel.empty())
            photometric = QString::fromLatin1(colourModel.c_str()).toUpper();
        bytes = buffer.data();
        // Bytes and words point at the same decoded buffer; which of the two is used depends on
        // the allocated bits.
        words = reinterpret_cast<const Uint16 *>(buffer.data());
    } else if (bitsAlloc == 16) {
        Uint16 *w = nullptr;
        if (pixelData->getUint16Array(w).bad() || !w)
            throw LibError(LibError::BadFormat, QStringLiteral("Cannot read the pixel data"));
        // All frames up to and including the wanted one must be present, as frame is 0-based:
        // frame 2 needs three times frameBytes. The check has to come before the pointer is moved
        // forward.
        if (size_t(pixelData->getLength()) < frameBytes * size_t(frame + 1))
            throw LibError(LibError::BadFormat, QStringLiteral("The pixel data is shorter than the image size"));
        words = w + n * size_t(spp) * size_t(frame);
    } else {
        Uint8 *b = nullptr;
        if (pixelData->getUint8Array(b).bad() || !b)
            throw LibError(LibError::BadFormat, QStringLiteral("Cannot read the pixel data"));
        if (size_t(pixelData->getLength()) < frameBytes * size_t(frame + 1))
            throw LibError(LibError::BadFormat, QStringLiteral("The pixel data is shorter than the image size"));
        bytes = b + frameBytes * size_t(frame);
    }

    pb.width = cols;
    pb.height = rows;
    pb.samplesPerPixel = spp;
    pb.rescaleSlope = getDS(ds, DCM_RescaleSlope, 1.0);
    pb.rescaleIntercept = getDS(ds, DCM_RescaleIntercept, 0.0);
    if (pb.rescaleSlope == 0)
        pb.rescaleSlope = 1.0;
    if (spp == 1) {
        pb.bitsStored = bitsStored;
        pb.monochrome1 = photometric == QLatin1String("MONOCHROME1");
        // Signed samples are kept in an unsigned buffer, moved up by 32768; valueOffset tells
        // readers to take that away again. A stored -1 is held as 32767, and 32767 - 32768 gives
        // -1 back.
        pb.valueOffset = isSigned ? -32768 : 0;
        const int shift = highBit + 1 - bitsStored;
        const quint32 mask = bitsStored >= 32 ? 0xFFFFFFFFu : ((1u << bitsStored) - 1u);
        if (bitsAlloc == 16 && !isSigned && shift == 0) {
            // One pass, no zero fill first: the words copied a part at a time, each part masked to
            // the stored bits and its range taken while it is in the cache.
            constexpr size_t kPart = 16384;
            // The reserve also keeps the storage in place while parts are appended, so no part is
            // moved a second time. 16384 words are 32 kB, small enough to be still in the cache
            // when they are masked and measured.
            pb.grey.reserve(n);
            for (size_t at = 0; at < n; at += kPart) {
                const size_t count = std::min(kPart, n - at);
                pb.grey.insert(pb.grey.end(), words + at, words + at + count);
                ImageRender::maskSamplesAndWidenRange(pb.grey.data() + at, count, quint16(mask), range.lo, range.hi);
            }
            // The range was taken after masking, so it fits the samples as they are held. The
            // other branches leave known false.
            range.known = n > 0;
            return pb;
        }
        pb.grey.resize(n);
        quint16 *out = pb.grey.data();
        if (bitsAlloc == 16) {
            if (!isSigned) {
                for (size_t i = 0; i < n; ++i)
                    out[i] = quint16((quint32(words[i]) >> shift) & mask);
            } else {
                const quint32 signBit = 1u << (bitsStored - 1);
                for (size_t i = 0; i < n; ++i) {
                    quint32 v = (quint32(words[i]) >> shift) & mask;
                    // Sign extension by hand, as the sign sits at the top stored bit and not at
                    // bit 15. With 12 stored bits the mask is 4095 and the sign bit 2048: 4095
                    // becomes 4095 - 4095 - 1 = -1, 2048 becomes -2048, and 2047 stays as it is.
                    qint32 s = (v & signBit) ? qint32(v) - qint32(mask) - 1 : qint32(v);
                    out[i] = quint16(s + 32768);
                }
            }
        } else {
            if (!isSigned) {
                for (size_t i = 0; i < n; ++i)
                    out[i] = quint16((quint32(bytes[i]) >> shift) & mask);
            } else {
                const quint32 signBit = 1u << (bitsStored - 1);
                for (size_t i = 0; i < n; ++i) {
                    quint32 v = (quint32(bytes[i]) >> shift) & mask;
                    qint32 s = (v & signBit) ? qint32(v) - qint32(mask) - 1 : qint32(v);
                    out[i] = quint16(s + 32768);
                }
            }
        }
    } else {
        pb.bitsStored = 8;
        pb.rgb.resize(n * 3);
        quint8 *out = pb.rgb.data();
        // 16-bit colour is cut to its top 8 stored bits.
        auto sample = [&](size_t idx) -> quint8 {
            if (bitsAlloc == 8)
                return bytes[idx];
            // Examples: with high bit 15 the shift is 8, with high bit 11 it is 4, so a 12-bit
            // 4095 becomes 255. The lower limit of 0 covers 16-bit words that store fewer than 8
            // bits.
            const int sh = std::max(0, highBit + 1 - 8);
            return quint8((words[idx] >> sh) & 0xFF);
        };
        // The planar setting is applied to native data only; a frame that came from a decoder is
        // read as interleaved samples. For planar data channel ch starts at ch x n, for
        // interleaved data pixel i starts at i x 3.
        const bool planarData = planar == 1 && !encapsulated;
        for (size_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < 3; ++ch)
                out[i * 3 + size_t(ch)] = planarData ? sample(size_t(ch) * n + i) : sample(i * 3 + size_t(ch));
        }
        if (photometric.startsWith(QLatin1String("YBR_FULL"))) {
            for (size_t i = 0; i < n; ++i) {
                // All three inputs are read before the first output is written, because the
                // conversion happens in place. Results can leave the range 0 to 255, so they are
                // rounded and clamped: y = 255 with cr = 127 would give a red of 433.
                const double y = out[i * 3], cb = out[i * 3 + 1] - 128.0, cr = out[i * 3 + 2] - 128.0;
                auto clamp = [](double v) { return quint8(std::clamp(std::lround(v), 0L, 255L)); };
                out[i * 3] = clamp(y + 1.402 * cr);
                out[i * 3 + 1] = clamp(y - 0.344136 * cb - 0.714136 * cr);
                out[i * 3 + 2] = clamp(y + 1.772 * cb);
            }
        } else if (photometric != QLatin1String("RGB")) {
            throw LibError(LibError::Unsupported, QStringLiteral("Unsupported photometric interpretation %1").arg(photometric));
        }
    }
    return pb;
}

} // namespace

std::shared_ptr<RenderSource> LibImage::renderSource() const
{
    // The lock is held through the whole decode, so when several threads ask for the same image at
    // once one decodes and the others receive its result.
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (m_source)
        return m_source;
    DcmDataset *ds = dataset();
    // The held pixels are taken out of the members at once. They are offered for reuse a single
    // time, here; if they do not fit they are released before the new decode, which avoids having
    // two full frames in memory.
    std::shared_ptr<PixelBuffer> held = std::move(m_heldPixels);
    m_heldPixels.reset();
    std::shared_ptr<PixelBuffer> heldHalf = std::move(m_heldHalf);
    m_heldHalf.reset();
    PixelBuffer head;
    // Pixels kept over a change of their description are used as they are when nothing else holds
    // them and decoding the unchanged pixel data anew would give the same values.
    if (held && held.use_count() == 1 && plainGreyLayout(ds, head) && head.width == held->width
        && head.height == held->height && !held->isColour() && held->valueOffset == 0
        && head.bitsStored <= held->bitsStored && m_heldMin >= 0 && m_heldMax <= (qint32(1) << head.bitsStored) - 1) {
        held->bitsStored = head.bitsStored;
        held->monochrome1 = head.monochrome1;
        held->rescaleSlope = head.rescaleSlope;
        held->rescaleIntercept = head.rescaleIntercept;
        m_sourcePixels = std::move(held);
        // The range found before the change is passed on, so the samples do not have to be scanned
        // again.
        m_source = std::make_shared<RenderSource>(m_sourcePixels, m_heldMin, m_heldMax);
        // The half-size level kept with them, when nothing else holds it either.
        if (heldHalf && heldHalf.use_count() == 1) {
            // The reduced level carries the same description as the full one, so it has to follow
            // the new one before it is used. Drop it instead if anyone else still holds it.
            heldHalf->takeDescriptionOf(*m_sourcePixels);
            m_source->seedHalfLevel(heldHalf);
            m_sourceHalf = std::move(heldHalf);
        }
        return m_source;
    }
    held.reset();
    heldHalf.reset();
    FoundWhileReading range;
    // Only frame 0 is decoded; the rest of the class works on the first frame of a multi-frame
    // image. If this throws, no source has been stored and the next call tries again.
    auto pixels = std::make_shared<PixelBuffer>(decodeFrame(ds, 0, range));
    // Only pixels decoded from such plain data are kept over a description change.
    m_sourcePixels = plainGreyLayout(ds, head) ? pixels : nullptr;
    m_sourceHalf.reset();
    m_source = range.known ? std::make_shared<RenderSource>(std::move(pixels), qint32(range.lo), qint32(range.hi))
                           : std::make_shared<RenderSource>(std::move(pixels));
    return m_source;
}

std::shared_ptr<const PixelBuffer> LibImage::Pixels() const
{
    // The shared pointer keeps the samples alive for the caller even if the image drops its cache
    // or is changed meanwhile. Holding it also prevents their reuse after a description change.
    return renderSource()->pixelsPtr();
}

void LibImage::ReleasePixelCache() const
{
    // Both caches can be built again from the data set, so this costs time later but loses
    // nothing.
    dropRenderCache();
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    dropSource();
}

void LibImage::dropSource() const
{
    // The caller must hold m_cacheMutex, which is not recursive and therefore not taken here.
    // Pixels set aside by descriptionChanged go too, since they stem from pixel data that may no
    // longer be there.
    m_source.reset();
    m_sourcePixels.reset();
    m_sourceHalf.reset();
    m_heldPixels.reset();
    m_heldHalf.reset();
}

bool LibImage::HasPixelCache() const
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Pixels set aside after a description change count as well, because they still occupy a full
    // frame of memory.
    return m_source || m_heldPixels;
}

void LibImage::dataChanged()
{
    // For changes of the pixel data themselves or of an unknown set of attributes: nothing decoded
    // so far may be used again.
    ++m_edits;
    dropRenderCache();
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    dropSource();
}

void LibImage::descriptionChanged()
{
    ++m_edits;
    dropRenderCache();
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Does nothing when the source is already gone. After several description changes in a row,
    // such as BitsStored followed by HighBit, the second call finds no source and leaves the
    // pixels held by the first one in place. The range has to be read before the source is
    // released below.
    if (m_source && m_sourcePixels) {
        m_heldMin = m_source->minValue();
        m_heldMax = m_source->maxValue();
        m_heldPixels = std::move(m_sourcePixels);
        m_heldHalf = std::move(m_sourceHalf);
    }
    m_source.reset();
    m_sourcePixels.reset();
    m_sourceHalf.reset();
}

double LibImage::MaximumPixelValue(bool rescaled) const
{
    auto src = renderSource();
    const PixelBuffer &pb = src->pixels();
    const double v = src->maxValue();
    // Without rescaled the value is the one stored in the pixel data; with it, slope and intercept
    // are applied. For colour images the two are the same.
    return rescaled && !pb.isColour() ? v * pb.rescaleSlope + pb.rescaleIntercept : v;
}

double LibImage::MinimumPixelValue(bool rescaled) const
{
    auto src = renderSource();
    const PixelBuffer &pb = src->pixels();
    const double v = src->minValue();
    return rescaled && !pb.isColour() ? v * pb.rescaleSlope + pb.rescaleIntercept : v;
}

namespace {

// How often each grey sample occurs among n. A full-size frame is counted in parts on a few
// threads (the counting, one table update per sample, is what takes the time), whose tables are
// added up; where no thread can be started its part is counted here.
std::vector<quint32> sampleCounts(const quint16 *samples, size_t n)
{
    constexpr size_t kPartMin = size_t(1) << 20;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // One part per full million samples (1,048,576), but no more than the cores and at most four.
    // A 3000 x 3000 frame has 9,000,000 samples, so 8 parts would be filled, and four are used of
    // 2,250,000 each on a machine with four cores or more. Small images get one part and start no
    // thread.
    const size_t parts = std::clamp<size_t>(std::min(n / kPartMin, cores), 1, 4);
    // Each part counts into a table of its own, so no locking is needed. 65536 entries cover every
    // value a 16-bit sample can have, which is why the counting needs no range check.
    std::vector<std::vector<quint32>> tables(parts, std::vector<quint32>(65536, 0));
    const size_t part = (n + parts - 1) / parts;
    // The parts are rounded up, so the last one can be shorter; min() ends it at n.
    auto count = [samples, n, part, &tables](size_t p) {
        quint32 *table = tables[p].data();
        const size_t end = std::min(n, (p + 1) * part);
        for (size_t i = p * part; i < end; ++i)
            ++table[samples[i]];
    };
    std::vector<std::thread> helpers;
    // Reserved before the first thread starts so that the vector does not have to grow while
    // threads are running.
    helpers.reserve(parts);
    for (size_t p = 1; p < parts; ++p) {
        try {
            helpers.emplace_back(count, p);
        } catch (const std::system_error &) {
            count(p);
        }
    }
    // The calling thread does part 0 itself and then waits for the others. All of them must be
    // joined before the tables are added up, and before the tables go out of scope.
    count(0);
    for (std::thread &t : helpers)
        t.join();
    std::vector<quint32> &sum = tables[0];
    for (size_t p = 1; p < parts; ++p)
        for (size_t v = 0; v < sum.size(); ++v)
            sum[v] += tables[p][v];
    return std::move(sum);
}

} // namespace

std::vector<qint32> LibImage::Histogram(double from, double to, double binWidth) const
{
    // Both ends are meant to be included, so from equal to to is allowed and gives one bin.
    if (binWidth <= 0 || to < from)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid histogram range"));
    const double span = (to - from) / binWidth;
    // The limit is tested on the double, before the conversion to a count, so a tiny bin width
    // cannot ask for an enormous table.
    if (span > 1e8)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Histogram range too large"));
    // The 1 makes room for the bin that holds to itself: 0 to 4095 with a width of 1 gives a span
    // of 4095 and 4096 bins, and with a width of 100 it gives 41 bins, the last starting at 4000.
    const size_t bins = size_t(std::floor(span)) + 1;
    std::vector<qint32> h(bins, 0);
    auto pixels = Pixels();
    const PixelBuffer &pb = *pixels;
    const size_t n = size_t(pb.width) * size_t(pb.height);
    if (pb.isColour()) {
        for (size_t i = 0; i < n; ++i) {
            // Colour pixels are counted by brightness, with the usual weights for red, green and
            // blue that add up to 1, rounded to whole values before the bin is chosen.
            const double y = 0.299 * pb.rgb[i * 3] + 0.587 * pb.rgb[i * 3 + 1] + 0.114 * pb.rgb[i * 3 + 2];
            const double b = std::floor((std::round(y) - from) / binWidth);
            if (b >= 0 && b < double(bins))
                ++h[size_t(b)];
        }
        return h;
    }
    // Count every sample once, then fold the counts into bins.
    const std::vector<quint32> counts = sampleCounts(pb.grey.data(), n);
    for (size_t s = 0; s < counts.size(); ++s) {
        if (!counts[s])
            continue;
        // Bins refer to stored values: the offset of signed samples is taken away, but slope and
        // intercept are not applied. A sample of 32768 in a signed image counts as 0. Values
        // outside the range are left out, not added to the end bins.
        const double v = double(qint32(s) + pb.valueOffset);
        const double b = std::floor((v - from) / binWidth);
        if (b >= 0 && b < double(bins))
            h[size_t(b)] += qint32(counts[s]);
    }
    return h;
}

void LibImage::DefaultWindow(double &centre, double &width) const
{
    auto src = renderSource();
    const PixelBuffer &pb = src->pixels();
    // Colour images have a fixed window that covers 0 to 255.
    if (pb.isColour()) {
        centre = 127.5;
        width = 256;
        return;
    }
    const double lo = src->minValue() * pb.rescaleSlope + pb.rescaleIntercept;
    const double hi = src->maxValue() * pb.rescaleSlope + pb.rescaleIntercept;
    // The window covers every sample after rescaling. With values from 0 to 4095 the width is 4096
    // and the centre 2048. fabs() takes care of a negative slope, which swaps the two ends, and an
    // image of one single value still gets a width of 1.
    width = std::max(1.0, std::fabs(hi - lo) + 1.0);
    centre = (lo + hi + 1.0) / 2.0;
}

void LibImage::SetPixels(const PixelBuffer &pb)
{
    // Rows and Columns are 16-bit elements, so 65535 is the largest size they can express.
    if (pb.isNull() || pb.width > 65535 || pb.height > 65535)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid pixel size %1 x %2").arg(pb.width).arg(pb.height));
    DcmDataset *ds = dataset();
    const size_t n = size_t(pb.width) * size_t(pb.height);
    delete ds->remove(DCM_PixelData);
    // The buffer holds a single frame, so a count left over from a multi-frame image would claim
    // data that are not there.
    delete ds->remove(DCM_NumberOfFrames);
    ds->putAndInsertUint16(DCM_Rows, Uint16(pb.height));
    ds->putAndInsertUint16(DCM_Columns, Uint16(pb.width));
    if (pb.isColour()) {
        if (pb.rgb.size() < n * 3)
            throw LibError(LibError::InvalidArgument, QStringLiteral("Colour buffer too small"));
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        ds->putAndInsertUint16(DCM_BitsAllocated, 8);
        ds->putAndInsertUint16(DCM_BitsStored, 8);
        ds->putAndInsertUint16(DCM_HighBit, 7);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertUint8Array(DCM_PixelData, pb.rgb.data(), Uint32(n * 3));
    } else {
        if (pb.grey.size() < n)
            throw LibError(LibError::InvalidArgument, QStringLiteral("Grey buffer too small"));
        const int bits = std::clamp(pb.bitsStored, 1, 16);
        // The offset decides signedness: samples kept with one go back into the data set as signed
        // values, those without as unsigned.
        const bool isSigned = pb.valueOffset != 0;
        delete ds->remove(DCM_PlanarConfiguration);
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, pb.monochrome1 ? "MONOCHROME1" : "MONOCHROME2");
        ds->putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0);
        // Up to 8 bits are stored as bytes, which halves the pixel data. Import relies on this
        // boundary: its shortcut starts at 9 bits because plainGreyLayout accepts 16-bit words
        // only.
        if (bits <= 8 && !isSigned) {
            std::vector<Uint8> bytes(n);
            for (size_t i = 0; i < n; ++i)
                bytes[i] = Uint8(std::min<quint16>(pb.grey[i], 255));
            ds->putAndInsertUint16(DCM_BitsAllocated, 8);
            ds->putAndInsertUint16(DCM_BitsStored, Uint16(bits));
            ds->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1));
            ds->putAndInsertUint8Array(DCM_PixelData, bytes.data(), Uint32(n));
        } else {
            auto element = std::make_unique<DcmPixelData>(DCM_PixelData);
            const quint32 mask = (1u << bits) - 1u;
            if (pb.valueOffset == 0 && bits == 16) {
                // The samples are the words: the element copies them (without zeroing its storage first).
                if (element->putUint16Array(pb.grey.data(), (unsigned long)n).bad())
                    throw LibError(LibError::InvalidArgument, QStringLiteral("No memory for %1 x %2 pixels").arg(pb.width).arg(pb.height));
            } else {
                // Written straight into the element's own storage: no second copy of the frame.
                Uint16 *words = nullptr;
                if (element->createUint16Array(Uint32(n), words).bad() || !words)
                    throw LibError(LibError::InvalidArgument, QStringLiteral("No memory for %1 x %2 pixels").arg(pb.width).arg(pb.height));
                for (size_t i = 0; i < n; ++i) {
                    // Undoes the offset and keeps the stored bits in two's complement. With 12
                    // bits a sample of 32767 gives 32767 - 32768 = -1, stored as 4095, which
                    // decodeFrame turns into 32767 again.
                    const qint32 v = qint32(pb.grey[i]) + pb.valueOffset;
                    words[i] = Uint16(quint32(v) & mask);
                }
            }
            ds->putAndInsertUint16(DCM_BitsAllocated, 16);
            ds->putAndInsertUint16(DCM_BitsStored, Uint16(bits));
            ds->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1));
            if (ds->insert(element.get(), true).bad())
                throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot store the pixel data"));
            // After a successful insert the data set owns the element. Releasing it earlier would
            // leak it when the insert fails; not releasing it would delete it twice.
            element.release();
        }
        // Ten significant digits keep the text within the 16 characters a DS value may have in
        // ordinary cases. A neutral scaling is not written, and scaling elements already in the
        // data set then stay.
        if (pb.rescaleSlope != 1.0 || pb.rescaleIntercept != 0.0) {
            ds->putAndInsertString(DCM_RescaleSlope, QByteArray::number(pb.rescaleSlope, 'g', 10).constData());
            ds->putAndInsertString(DCM_RescaleIntercept, QByteArray::number(pb.rescaleIntercept, 'g', 10).constData());
        }
    }
    // The decoded pixels are the buffer itself (values masked to the stored bits).
    {
        // The next reader decodes the stored element anew. Import is the exception: it installs
        // its own buffer as the decoded pixels right after this call.
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        dropSource();
    }
    dropRenderCache();
    ++m_edits;
}

void LibImage::ReservePixels(qint64 count)
{
    // Storage for the matrix Rows x Columns in the present layout; the count asked for only has to
    // be covered by it (callers ask for more than they need).
    const int rows = PixelHeight(), cols = PixelWidth();
    if (rows <= 0 || cols <= 0 || count < 0)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot reserve pixels without Rows and Columns"));
    PixelBuffer pb;
    pb.width = cols;
    pb.height = rows;
    DcmDataset *ds = dataset();
    pb.samplesPerPixel = getUS(ds, DCM_SamplesPerPixel, 1) == 3 ? 3 : 1;
    pb.bitsStored = std::clamp<int>(getUS(ds, DCM_BitsStored, 16), 1, 16);
    pb.valueOffset = getUS(ds, DCM_PixelRepresentation, 0) == 1 ? -32768 : 0;
    pb.monochrome1 = getText(ds, DCM_PhotometricInterpretation).toUpper() == QLatin1String("MONOCHROME1");
    pb.rescaleSlope = getDS(ds, DCM_RescaleSlope, 1.0);
    pb.rescaleIntercept = getDS(ds, DCM_RescaleIntercept, 0.0);
    const size_t n = size_t(rows) * size_t(cols);
    // Filled with the stored value 0, which for signed images is 32768 in the buffer.
    if (pb.isColour()) pb.rgb.assign(n * 3, 0);
    else pb.grey.assign(n, quint16(pb.valueOffset ? 32768 : 0));
    SetPixels(pb);
}

void LibImage::CopyRegion(const LibImage &source, int srcLeft, int srcTop, int dstLeft, int dstTop,
                          int width, int height, double zoom)
{
    if (width <= 0 || height <= 0 || !(zoom > 0))
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid region %1 x %2").arg(width).arg(height));
    // Holding the shared pointer makes it possible to copy within one image: the source samples
    // stay alive and unchanged until SetPixels stores the result, which is built in a buffer of
    // its own.
    auto src = source.Pixels();
    const int rows = PixelHeight(), cols = PixelWidth();
    if (rows <= 0 || cols <= 0)
        throw LibError(LibError::InvalidArgument, QStringLiteral("The target image has no size"));
    PixelBuffer out;
    out.width = cols;
    out.height = rows;
    out.takeDescriptionOf(*src);
    const size_t n = size_t(rows) * size_t(cols);
    // Keep what the target already holds where it has the same layout.
    std::shared_ptr<const PixelBuffer> old;
    try {
        // A target whose pixels cannot be decoded is treated like one without any, and starts out
        // filled with 0.
        if (HasPixelData()) old = Pixels();
    } catch (const LibError &) {
    }
    if (old && old->width == cols && old->height == rows && old->samplesPerPixel == out.samplesPerPixel
        && old->valueOffset == out.valueOffset) {
        out.grey = old->grey;
        out.rgb = old->rgb;
    }
    // Where the old samples were taken over they already have this size and nothing happens;
    // otherwise the buffer is filled with the value 0, which is 32768 for signed samples.
    if (out.isColour()) out.rgb.resize(n * 3, 0);
    else out.grey.resize(n, quint16(out.valueOffset ? 32768 : 0));
    // width and height are counted in source pixels, so the area written is zoom times as large. A
    // region 100 wide at zoom 0.5 fills 50 target columns.
    const int outW = int(std::lround(width * zoom)), outH = int(std::lround(height * zoom));
    for (int y = 0; y < outH; ++y) {
        const int ty = dstTop + y;
        // Takes the source pixel under the centre of the target pixel, without smoothing. At zoom
        // 2 the rows 0, 1, 2, 3 read the source rows 0, 0, 1, 1; at zoom 0.5 the rows 0 and 1 read
        // 1 and 3.
        const int sy = srcTop + int(std::floor((y + 0.5) / zoom));
        // Parts outside either image are skipped one by one, so negative positions and regions
        // that overhang an edge are allowed and leave the target as it was there.
        if (ty < 0 || ty >= rows || sy < 0 || sy >= src->height)
            continue;
        for (int x = 0; x < outW; ++x) {
            const int tx = dstLeft + x;
            const int sx = srcLeft + int(std::floor((x + 0.5) / zoom));
            if (tx < 0 || tx >= cols || sx < 0 || sx >= src->width)
                continue;
            const size_t si = size_t(sy) * size_t(src->width) + size_t(sx);
            const size_t ti = size_t(ty) * size_t(cols) + size_t(tx);
            if (out.isColour()) {
                for (int c = 0; c < 3; ++c)
                    out.rgb[ti * 3 + size_t(c)] = src->rgb[si * 3 + size_t(c)];
            } else {
                out.grey[ti] = src->grey[si];
            }
        }
    }
    SetPixels(out);
}

namespace {

// A new image with every attribute of the data set except the pixel data.
LibImagePtr attributesOnlyCopy(DcmDataset *from)
{
    // Leaving the pixel data out saves copying a full frame that the caller replaces at once.
    // insert() takes over the clone, and true lets it replace an element with the same tag.
    auto ds = std::make_unique<DcmDataset>();
    const unsigned long n = from->card();
    for (unsigned long i = 0; i < n; ++i) {
        DcmElement *el = from->getElement(i);
        if (!el || el->getTag() == DCM_PixelData)
            continue;
        ds->insert(static_cast<DcmElement *>(el->clone()), true);
    }
    return LibImage::fromDataset(std::move(ds));
}

} // namespace

void LibImage::CopyAttributesFrom(const LibImage &source, bool keepPixelDescription)
{
    DcmDataset *from = source.dataset();
    DcmDataset *to = dataset();
    // Copying an image onto itself would replace elements of the very list that is being walked.
    if (from == to)
        return;
    const unsigned long n = from->card();
    for (unsigned long i = 0; i < n; ++i) {
        DcmElement *el = from->getElement(i);
        if (!el)
            continue;
        const DcmTagKey key = el->getTag();
        if (key == DCM_PixelData)
            continue;
        if (keepPixelDescription) {
            const quint16 g = key.getGroup(), e = key.getElement();
            // Four more elements of the same group are held back that describesPixels does not
            // list: they concern the values of the pixels but do not change how they decode. Taken
            // from another image they would not fit the pixels that stay here.
            const bool pixelValues = g == 0x0028 && (e == 0x0106 || e == 0x0107 || e == 0x0120 || e == 0x1054);
            if (describesPixels(g, e) || pixelValues)
                continue;
        }
        to->insert(static_cast<DcmElement *>(el->clone()), true);
    }
    // Called in both modes. Several elements may have changed at once, so the cache is dropped
    // without looking at which.
    dataChanged();
}

LibImagePtr LibImage::MakeReducedCopy(int left, int top, int width, int height, double zoom, int frame) const
{
    // Written as !(zoom > 0) so that a NaN is refused along with 0 and negative values. The
    // position and size are given in pixels of the zoomed image.
    if (width <= 0 || height <= 0 || !(zoom > 0) || width > 32767 || height > 32767)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid copy size %1 x %2 at zoom %3").arg(width).arg(height).arg(zoom));
    if (frame != 1)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Frame %1 is not available").arg(frame));
    auto src = renderSource();
    const QSize imageSize(PixelWidth(), PixelHeight());
    // The region in image pixels, before rotation and flip, and where it lies in the turned picture.
    const QRectF region(left / zoom, top / zoom, width / zoom, height / zoom);
    // Used only to map points at scroll 0, so its 1 x 1 cell has no influence. At zoom 0.5 a
    // region at left 100 and 200 wide covers the image columns 200 to 600.
    ViewTransform probe(imageSize, m_rotation, m_flip, zoom, QPointF(0, 0), QRect(0, 0, 1, 1));
    // Rotation and flip can exchange the corners, so the rectangle is normalised to get its true
    // top left corner, which becomes the scroll position.
    const QRectF displayed = QRectF(probe.imageToDisplayed(region.topLeft()), probe.imageToDisplayed(region.bottomRight())).normalized();
    // The rotation counts quarter turns: with an odd number the picture lies on its side, and
    // width and height change places.
    const bool odd = m_rotation & 1;
    const QSize outSize = odd ? QSize(height, width) : QSize(width, height);
    const ViewTransform t(imageSize, m_rotation, m_flip, zoom, displayed.topLeft() * zoom, QRect(QPoint(0, 0), outSize));
    PixelBuffer pb = ImageRender::resample(*src, m_edgeStrength, m_edgeLength, t);
    LibImagePtr copy = attributesOnlyCopy(dataset());
    // The order matters: the copied attributes still describe the source's pixels, and SetPixels
    // replaces that description with the one of the new samples.
    copy->SetPixels(pb);
    // Pixel spacing follows the scale.
    if (std::fabs(zoom - 1.0) > 1e-9) {
        const LibAttribute ps = FindAttribute(0x0028, 0x0030);
        if (ps.IsPresent() && ps.ValueCount() >= 1) {
            QStringList parts;
            for (int i = 0; i < ps.ValueCount(); ++i) {
                bool ok = false;
                // A smaller picture has its pixels further apart: a spacing of 0.1 at zoom 0.5
                // becomes 0.2. Text that is not a number is passed on unchanged.
                const double v = ps.ValueAt(i).toString().toDouble(&ok);
                parts << (ok ? QString::number(v / zoom, 'g', 10) : ps.ValueAt(i).toString());
            }
            if (odd && parts.size() == 2)
                std::swap(parts[0], parts[1]);
            copy->AddAttribute(0x0028, 0x0030, parts.join(QLatin1Char('\\')));
        }
    }
    // The window is carried over because the samples are still grey values and not display values.
    // Rotation, flip and edge settings are not, as they have already been applied to the new
    // pixels.
    copy->m_windowCenter = m_windowCenter;
    copy->m_windowWidth = m_windowWidth;
    copy->m_lutEnabled = m_lutEnabled;
    copy->m_fitToCell = true;
    return copy;
}

QImage LibImage::renderPicture(double zoom, int left, int top, int width, int height, bool withLabels, bool grey) const
{
    auto src = renderSource();
    const QSize imageSize(PixelWidth(), PixelHeight());
    ViewTransform whole(imageSize, m_rotation, m_flip, zoom, QPointF(0, 0), QRect());
    const QSize full = (QSizeF(whole.displayedSize()) * zoom).toSize();
    // A width or height of 0 or less asks for the whole turned and zoomed picture, and the
    // position given is then ignored. ExportJpeg uses this.
    if (width <= 0 || height <= 0) {
        left = 0;
        top = 0;
        width = full.width();
        height = full.height();
    }
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid picture size %1 x %2").arg(width).arg(height));
    const ViewTransform t(imageSize, m_rotation, m_flip, zoom, QPointF(left, top), QRect(0, 0, width, height));
    const bool colour = src->pixels().isColour();
    // A one-channel picture is possible only without labels, because these may be drawn in colour.
    QImage picture(width, height, (grey && !colour && !withLabels) ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    DisplayParams dp = displayParams();
    // The last argument is the one RenderInto fills with !fast, so pictures made here take the
    // slower way.
    ImageRender::render(*src, dp, t, picture, true);
    if (withLabels && m_labels->Count() > 0) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        // The labels are painted with the same transform as the pixels, which keeps them in place
        // at any zoom, rotation and flip.
        LabelPainter::paintAll(painter, *m_labels, t);
    }
    return picture;
}

LibImagePtr LibImage::RenderWithLabels(int bitsStored, int frame, bool withLabels, double zoom,
                                       int left, int top, int width, int height) const
{
    if (frame != 1)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Frame %1 is not available").arg(frame));
    if (!(zoom > 0))
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid zoom"));
    const bool colour = Pixels()->isColour();
    QImage picture = renderPicture(zoom, left, top, width, height, withLabels, !colour);
    PixelBuffer pb;
    pb.width = picture.width();
    pb.height = picture.height();
    const size_t n = size_t(pb.width) * size_t(pb.height);
    bool isGreyPicture = !colour;
    if (colour) {
        pb.samplesPerPixel = 3;
        pb.bitsStored = 8;
        pb.rgb.resize(n * 3);
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        // QImage pads its lines to a multiple of 4 bytes while the buffer has none, so the lines
        // are copied one by one. At a width of 5 a line holds 15 bytes but takes up 16.
        for (int y = 0; y < pb.height; ++y)
            memcpy(pb.rgb.data() + size_t(y) * size_t(pb.width) * 3, rgb.constScanLine(y), size_t(pb.width) * 3);
    }
    if (isGreyPicture) {
        // A picture with labels comes back as RGB32 and is reduced to grey here, so coloured
        // labels end up in shades of grey.
        const QImage g = picture.format() == QImage::Format_Grayscale8 ? picture : picture.convertToFormat(QImage::Format_Grayscale8);
        const int bits = std::clamp(bitsStored, 1, 16);
        // The largest value of the output depth; it hides the parameter of the same name. The
        // 8-bit picture is stretched to it with rounding: for 12 bits, 255 gives 4095 and 128
        // gives (128 x 4095 + 127) / 255 = 2056.
        const quint32 top = (1u << bits) - 1u;
        pb.samplesPerPixel = 1;
        pb.bitsStored = bits;
        pb.grey.resize(n);
        for (int y = 0; y < pb.height; ++y) {
            const uchar *line = g.constScanLine(y);
            quint16 *o = pb.grey.data() + size_t(y) * size_t(pb.width);
            for (int x = 0; x < pb.width; ++x)
                o[x] = quint16((quint32(line[x]) * top + 127) / 255);
        }
    }
    auto out = std::make_shared<LibImage>();
    out->SetPixels(pb);
    // The window set in the source is already part of the rendered samples, so the new image gets
    // one that spans its own values.
    out->DefaultWindow(out->m_windowCenter, out->m_windowWidth);
    return out;
}

namespace {

bool isTiff(const QByteArray &head)
{
    // The length is given because the signatures contain a zero byte, at which a plain C string
    // would end. II marks little-endian files, MM big-endian ones; libtiff swaps the samples to
    // host order for both.
    return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
}

// libtiff's handlers apply to the whole process and would print to the error output. Failures are
// noticed through the return values instead and become LibError.
void tiffQuiet(const char *, const char *, va_list) {}

// Pictures may not declare more pixels than this (about 100 million) ...
constexpr qint64 kMaxPicturePixels = 100'000'000;

// Bytes of memory the system can still give (MemAvailable), or -1 when unknown.
qint64 availableMemory()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("MemAvailable:")) {
                bool ok = false;
                // A line such as "MemAvailable:  8123456 kB" loses its 13 leading characters and
                // the blanks, and the first word is the number in kB.
                const qint64 kb = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
                if (ok)
                    return kb * 1024;
            }
        }
    }
    // Used when the first way gives no number. It counts only the pages that are free at the
    // moment, so it gives a lower figure than MemAvailable.
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? qint64(pages) * qint64(size) : -1;
}

// Refuses a picture whose header declares more pixels than it could sensibly hold, before
// anything is allocated for it. bytesPerPixel: what reading and storing it takes per pixel.
void checkDeclaredSize(const QString &path, qint64 width, qint64 height, int bytesPerPixel)
{
    if (width <= 0 || height <= 0)
        throw LibError(LibError::BadFormat, QStringLiteral("The picture %1 declares no size (%2 x %3)").arg(path).arg(width).arg(height));
    const qint64 pixels = width * height;
    if (width > 65535 || height > 65535 || pixels > kMaxPicturePixels)
        throw LibError(LibError::BadFormat, QStringLiteral("The picture %1 declares %2 x %3 pixels, more than %4 million: refused")
                       .arg(path).arg(width).arg(height).arg(kMaxPicturePixels / 1000000));
    const qint64 avail = availableMemory();
    // An unknown amount of memory (-1) skips this test and leaves the fixed limits. A grey TIFF of
    // 3000 x 3000 at 8 bytes per pixel needs 72,000,000 bytes to be available.
    if (avail >= 0 && pixels * bytesPerPixel > avail)
        throw LibError(LibError::BadFormat, QStringLiteral("The picture %1 declares %2 x %3 pixels, more than the memory left allows: refused")
                       .arg(path).arg(width).arg(height));
}

PixelBuffer readTiff(const QString &path, FoundWhileReading &range)
{
    TIFFSetWarningHandler(tiffQuiet);
    TIFFSetErrorHandler(tiffQuiet);
    // Read, not mapped: strips of uncompressed samples then go straight into the picture's buffer,
    // and no mapping of the whole file has to be faulted in and torn down again.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    if (!tif)
        throw LibError(LibError::BadFormat, QStringLiteral("Cannot read the TIFF file %1").arg(path));
    // Closes the file on every way out, including the many throws below.
    struct Closer { TIFF *t; ~Closer() { TIFFClose(t); } } closer{tif};
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    uint16_t extraCount = 0;
    uint16_t *extraKinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    // Without a photometric tag the kind is guessed from the samples that are not extra ones:
    // three or more mean RGB, fewer mean grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp - extraCount >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // A picture with red, green, blue and alpha has 4 samples and 1 extra one, which leaves 3
    // colour samples, so it is read as RGB and its alpha is dropped.
    const int colourSamples = int(spp) - int(extraCount);
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && colourSamples == 1;
    const bool rgb = photometric == PHOTOMETRIC_RGB && colourSamples == 3;
    // Before anything is allocated: the size the header declares.
    checkDeclaredSize(path, w, h, grey ? 8 : 12);
    PixelBuffer pb;
    pb.width = int(w);
    pb.height = int(h);
    const size_t n = size_t(w) * size_t(h);

    if ((grey || rgb) && (bps == 8 || bps == 16) && format != SAMPLEFORMAT_IEEEFP && spp >= 1) {
        const bool isSigned = format == SAMPLEFORMAT_INT;
        if (grey) {
            pb.samplesPerPixel = 1;
            // Signed samples are always kept as 16 bits, even when the file has 8, because they
            // are widened as they are stored.
            pb.bitsStored = isSigned ? 16 : bps;
            // Pictures in which 0 is white are not inverted; the samples stay as they are and the
            // flag is passed on, to become MONOCHROME1 in SetPixels.
            pb.monochrome1 = photometric == PHOTOMETRIC_MINISWHITE;
            pb.valueOffset = isSigned ? -32768 : 0;
            pb.grey.resize(n);
        } else {
            pb.samplesPerPixel = 3;
            pb.bitsStored = 8;
            pb.rgb.resize(n * 3);
        }
        // One sample as the buffer keeps it: grey as stored (signed ones moved up by 32768),
        // colour cut to 8 bits.
        auto store = [&](size_t pixel, int sample, const uint8_t *chunk, size_t index) {
            if (sample >= colourSamples)
                return; // alpha and other extra samples are left out
            uint32_t v = bps == 8 ? chunk[index] : reinterpret_cast<const uint16_t *>(chunk)[index];
            if (grey) {
                // A signed 8-bit sample is scaled to 16 bits before the offset: -1 becomes -256 +
                // 32768 = 32512. A signed 16-bit one is only moved: -1 becomes 32767.
                if (isSigned)
                    v = bps == 8 ? uint32_t(int(int8_t(uint8_t(v))) * 256 + 32768) : uint32_t(int(int16_t(uint16_t(v))) + 32768);
                pb.grey[pixel] = quint16(v);
            } else {
                pb.rgb[pixel * 3 + size_t(sample)] = quint8(bps == 8 ? v : v >> 8);
            }
        };
        // With separate planes each chunk holds one kind of sample and the chunks of a plane
        // follow those of the one before; otherwise a chunk has all samples of a pixel side by
        // side. With a single sample the two layouts are the same.
        const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
        const int planes = separate ? int(spp) : 1;
        const int samplesInChunk = separate ? 1 : int(spp);
        const size_t bytes = size_t(bps / 8);
        // Copies one decoded chunk (a strip or a tile) of plane `plane` at (x0, y0), cw x ch pixels
        // of which those inside the picture count, rows of `stride` pixels.
        auto copyChunk = [&](const uint8_t *chunk, int plane, uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, uint32_t stride) {
            // Strips of this layout are handled by a branch of their own below and do not come
            // here, so this serves tiled files.
            if (grey && spp == 1 && !isSigned && bps == 16) {
                // The panel's frames: the rows are the samples themselves (host order).
                const uint32_t cols = std::min(cw, w - x0);
                for (uint32_t y = 0; y < ch && y0 + y < h; ++y)
                    std::memcpy(pb.grey.data() + size_t(y0 + y) * w + x0,
                                reinterpret_cast<const uint16_t *>(chunk) + size_t(y) * stride, size_t(cols) * 2);
                return;
            }
            for (uint32_t y = 0; y < ch && y0 + y < h; ++y)
                for (uint32_t x = 0; x < cw && x0 + x < w; ++x) {
                    // Chunks at the right and bottom edge may reach beyond the picture. In a
                    // picture 1000 wide with tiles of 256 the last tile starts at 768 and only 232
                    // columns are taken, while the step from row to row remains the full 256.
                    const size_t pixel = size_t(y0 + y) * w + (x0 + x);
                    const size_t base = (size_t(y) * stride + x) * size_t(samplesInChunk);
                    if (separate)
                        store(pixel, plane, chunk, base);
                    else
                        for (int s = 0; s < samplesInChunk; ++s)
                            store(pixel, s, chunk, base + size_t(s));
                }
        };
        if (TIFFIsTiled(tif)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            if (tw == 0 || th == 0 || qint64(tw) * th > kMaxPicturePixels)
                throw LibError(LibError::BadFormat, QStringLiteral("Invalid TIFF tiles %1 x %2 in %3").arg(tw).arg(th).arg(path));
            const tmsize_t tileSize = TIFFTileSize(tif);
            // copyChunk indexes the tile by its declared size, so a buffer smaller than that would
            // be read past its end.
            if (tileSize <= 0 || size_t(tileSize) < size_t(tw) * th * size_t(samplesInChunk) * bytes)
                throw LibError(LibError::BadFormat, QStringLiteral("Invalid TIFF tiles in %1").arg(path));
            std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
            for (int plane = 0; plane < planes; ++plane)
                for (uint32_t ty = 0; ty < h; ty += th)
                    for (uint32_t tx = 0; tx < w; tx += tw) {
                        const ttile_t index = TIFFComputeTile(tif, tx, ty, 0, uint16_t(plane));
                        if (TIFFReadEncodedTile(tif, index, tile.data(), tileSize) < 0)
                            throw LibError(LibError::BadFormat, QStringLiteral("The TIFF file %1 is damaged (tile %2)").arg(path).arg(index));
                        copyChunk(tile.data(), plane, tx, ty, tw, th, tw);
                    }
        } else {
            uint32_t rowsPerStrip = h;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            // Without this tag the default is a huge number meaning one strip for the whole
            // picture; it is brought down to the height. The lower limit prevents a division by 0
            // below.
            rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, h);
            const tmsize_t stripSize = TIFFStripSize(tif);
            if (stripSize <= 0 || size_t(stripSize) < size_t(rowsPerStrip) * w * size_t(samplesInChunk) * bytes)
                throw LibError(LibError::BadFormat, QStringLiteral("Invalid TIFF strips in %1").arg(path));
            // Rounded up: 1000 rows in strips of 300 make 4 strips, the last one with 100 rows.
            const uint32_t stripsPerPlane = (h + rowsPerStrip - 1) / rowsPerStrip;
            if (grey && spp == 1 && !isSigned && bps == 16) {
                // The panel's frames: each strip is whole rows of samples, decoded into its place;
                // their range and the rows of the half-size level they complete are taken while the
                // strip is fresh in the cache.
                auto half = std::make_shared<PixelBuffer>();
                half->width = int((w + 1) / 2);
                half->height = int((h + 1) / 2);
                half->grey.resize(size_t(half->width) * size_t(half->height));
                uint32_t halfRows = 0;
                for (uint32_t s = 0; s < stripsPerPlane; ++s) {
                    const uint32_t y0 = s * rowsPerStrip, rows = std::min(rowsPerStrip, h - y0), end = y0 + rows;
                    quint16 *into = pb.grey.data() + size_t(y0) * w;
                    // The size passed is that of the rows still inside the picture, so a short
                    // last strip cannot write beyond the buffer.
                    if (TIFFReadEncodedStrip(tif, tstrip_t(s), into, tmsize_t(rows) * tmsize_t(w) * 2) < 0)
                        throw LibError(LibError::BadFormat, QStringLiteral("The TIFF file %1 is damaged (strip %2)").arg(path).arg(s));
                    ImageRender::widenSampleRange(into, size_t(rows) * w, range.lo, range.hi);
                    // A half-size row is built once both its source rows are decoded, which may
                    // take until the next strip. With 5 rows in strips of 3, the first strip
                    // completes half row 0, and the second completes rows 1 and 2. Row 2 has only
                    // source row 4 left, so that row is used twice, by way of the min() below.
                    for (; 2 * halfRows + 1 < end || (end == h && 2 * halfRows < h); ++halfRows) {
                        const quint16 *r0 = pb.grey.data() + size_t(2 * halfRows) * w;
                        const quint16 *r1 = pb.grey.data() + size_t(std::min(2 * halfRows + 1, h - 1)) * w;
                        ImageRender::halfSizeRow(r0, r1, int(w), half->grey.data() + size_t(halfRows) * size_t(half->width));
                    }
                }
                range.known = true;
                range.half = std::move(half);
                return pb;
            }
            std::vector<uint8_t> strip(static_cast<size_t>(stripSize));
            for (int plane = 0; plane < planes; ++plane)
                for (uint32_t s = 0; s < stripsPerPlane; ++s) {
                    // The strips of plane 1 start after all those of plane 0: with 4 strips per
                    // plane, strip 2 of plane 1 has index 6.
                    const tstrip_t index = tstrip_t(plane) * stripsPerPlane + s;
                    if (TIFFReadEncodedStrip(tif, index, strip.data(), stripSize) < 0)
                        throw LibError(LibError::BadFormat, QStringLiteral("The TIFF file %1 is damaged (strip %2)").arg(path).arg(index));
                    copyChunk(strip.data(), plane, 0, s * rowsPerStrip, w, rowsPerStrip, w);
                }
        }
        return pb;
    }
    // Anything else (palette, bilevel, 4-bit, YCbCr, CMYK, ...) through libtiff's RGBA reader.
    std::vector<uint32_t> rgba(n);
    // The top-left orientation is asked for because the buffer starts with the top row, while
    // libtiff's plain RGBA call delivers the bottom row first.
    if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        throw LibError(LibError::BadFormat, QStringLiteral("Unsupported TIFF layout in %1").arg(path));
    // The RGBA reader gives equal red, green and blue for grey pictures, so one of them is enough.
    // Its result has 8 bits, whatever the file had.
    if (grey) {
        pb.samplesPerPixel = 1;
        pb.bitsStored = 8;
        pb.grey.resize(n);
        for (size_t i = 0; i < n; ++i)
            pb.grey[i] = quint16(TIFFGetR(rgba[i]));
        return pb;
    }
    pb.samplesPerPixel = 3;
    pb.bitsStored = 8;
    pb.rgb.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        pb.rgb[i * 3] = quint8(TIFFGetR(rgba[i]));
        pb.rgb[i * 3 + 1] = quint8(TIFFGetG(rgba[i]));
        pb.rgb[i * 3 + 2] = quint8(TIFFGetB(rgba[i]));
    }
    return pb;
}

// Width and height from a Windows bitmap's header; invalid when the file is no bitmap.
QSize bitmapHeaderSize(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QSize();
    // 26 bytes reach just to the end of the height: 14 bytes of file header, then the header size
    // at 14, the width at 18 and the height at 22. All numbers are little-endian and are put
    // together byte by byte.
    const QByteArray h = f.read(26);
    if (h.size() < 26 || !h.startsWith("BM"))
        return QSize();
    auto i32 = [&](int at) { return qint32(quint32(quint8(h[at])) | quint32(quint8(h[at + 1])) << 8
                                           | quint32(quint8(h[at + 2])) << 16 | quint32(quint8(h[at + 3])) << 24); };
    const quint32 headerSize = quint32(i32(14));
    if (headerSize == 12) { // the old OS/2 header: 16-bit sizes
        auto u16 = [&](int at) { return int(quint8(h[at])) | int(quint8(h[at + 1])) << 8; };
        return QSize(u16(18), u16(20));
    }
    // A negative height marks a bitmap stored from the top row down; its amount is the number of
    // rows. The 64-bit type is needed because the most negative 32-bit value has no positive
    // counterpart in 32 bits.
    const qint64 w = i32(18), hh = std::llabs(qint64(i32(22)));
    return QSize(int(std::min<qint64>(w, INT_MAX)), int(std::min<qint64>(hh, INT_MAX)));
}

PixelBuffer readPicture(const QString &path, const QByteArray &format)
{
    QImageReader reader(path, format);
    // The pixels are taken as they lie in the file; an orientation noted in its metadata is not
    // applied.
    reader.setAutoTransform(false);
    // The size the header declares, before the picture is read (Qt's bitmap reader tells none: the
    // bitmap's own header is read for it).
    QSize declared = reader.size();
    if (!declared.isValid())
        declared = bitmapHeaderSize(path);
    // If neither source knows the size, the check is left out and Qt's allocation limit is what
    // bounds the read.
    if (declared.isValid())
        checkDeclaredSize(path, declared.width(), declared.height(), 12);
    // Qt's own limit stays below the largest picture taken (4 bytes a pixel while it decodes).
    if (QImageReader::allocationLimit() < int(kMaxPicturePixels * 4 / (1024 * 1024)) + 1)
        QImageReader::setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)) + 1);
    QImage img = reader.read();
    if (img.isNull())
        throw LibError(LibError::BadFormat, QStringLiteral("Cannot read the picture %1: %2").arg(path, reader.errorString()));
    PixelBuffer pb;
    pb.width = img.width();
    pb.height = img.height();
    const size_t n = size_t(pb.width) * size_t(pb.height);
    // Decided by the colours and not by the file's format, so a picture saved in colour whose
    // pixels are all grey can become a one-channel image too.
    if (img.isGrayscale()) {
        const QImage g = img.convertToFormat(QImage::Format_Grayscale8);
        pb.samplesPerPixel = 1;
        pb.bitsStored = 8;
        pb.grey.resize(n);
        for (int y = 0; y < pb.height; ++y) {
            const uchar *line = g.constScanLine(y);
            quint16 *o = pb.grey.data() + size_t(y) * size_t(pb.width);
            for (int x = 0; x < pb.width; ++x)
                o[x] = line[x];
        }
    } else {
        const QImage c = img.convertToFormat(QImage::Format_RGB888);
        pb.samplesPerPixel = 3;
        pb.bitsStored = 8;
        pb.rgb.resize(n * 3);
        for (int y = 0; y < pb.height; ++y)
            memcpy(pb.rgb.data() + size_t(y) * size_t(pb.width) * 3, c.constScanLine(y), size_t(pb.width) * 3);
    }
    return pb;
}

} // namespace

void LibImage::Import(const QString &path, const QString &kind)
{
    QFile f(path);
    if (!f.exists())
        throw LibError(LibError::FileNotFound, QStringLiteral("File not found: %1").arg(path));
    if (!f.open(QIODevice::ReadOnly))
        throw LibError(LibError::FileAccess, QStringLiteral("Cannot open %1").arg(path));
    // Eight bytes are enough to tell a TIFF file. The file is closed again because the readers
    // open it by its path.
    const QByteArray head = f.read(8);
    f.close();
    const QString k = kind.trimmed().toUpper();
    PixelBuffer pb;
    FoundWhileReading range;
    // With no kind given the content decides: TIFF files go to readTiff, the rest to Qt, which
    // finds out the format itself. A kind of TIF or TIFF is checked against the signature.
    if (k == QLatin1String("TIF") || k == QLatin1String("TIFF") || (k.isEmpty() && isTiff(head))) {
        if (!isTiff(head))
            throw LibError(LibError::BadFormat, QStringLiteral("Not a TIFF file: %1").arg(path));
        pb = readTiff(path, range);
    } else if (k == QLatin1String("JPG") || k == QLatin1String("JPEG")) {
        pb = readPicture(path, "jpeg");
    } else if (k == QLatin1String("BMP")) {
        pb = readPicture(path, "bmp");
    } else if (k.isEmpty()) {
        pb = readPicture(path, QByteArray());
    } else {
        throw LibError(LibError::Unsupported, QStringLiteral("Unknown picture kind %1").arg(kind));
    }
    SetPixels(pb);
    DcmDataset *ds = dataset();
    // The stored window belonged to the former pixels. Left in place, it would be preferred over
    // one computed from the new picture when the image is saved and read again.
    delete ds->remove(DCM_WindowCenter);
    delete ds->remove(DCM_WindowWidth);
    // The picture's buffer is what decoding the new pixel data would give back when its values
    // fit the stored bits: it becomes the decoded pixels as it is, instead of decoding them anew.
    if (!pb.isColour() && pb.valueOffset == 0 && pb.bitsStored >= 9 && pb.bitsStored <= 16
        && pb.grey.size() == size_t(pb.width) * size_t(pb.height)) {
        // SetPixels leaves scaling elements in place when the buffer has none of its own, so they
        // are read back here; the buffer then carries the same scaling as a fresh decode would.
        pb.rescaleSlope = getDS(ds, DCM_RescaleSlope, 1.0);
        pb.rescaleIntercept = getDS(ds, DCM_RescaleIntercept, 0.0);
        if (pb.rescaleSlope == 0)
            pb.rescaleSlope = 1.0;
        auto pixels = std::make_shared<PixelBuffer>(std::move(pb));
        auto source = range.known ? std::make_shared<RenderSource>(pixels, qint32(range.lo), qint32(range.hi))
                                  : std::make_shared<RenderSource>(pixels);
        const qint64 mask = (qint64(1) << source->pixels().bitsStored) - 1;
        // Decoding masks every word to the stored bits. A sample above the mask would come out
        // different, so such a buffer is not kept and the pixels are decoded when needed.
        if (source->minValue() >= 0 && source->maxValue() <= mask) {
            if (range.half) {
                range.half->takeDescriptionOf(*pixels);
                source->seedHalfLevel(range.half);
            }
            PixelBuffer head;
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            m_source = std::move(source);
            const bool plain = plainGreyLayout(dataset(), head);
            // Only plain data are remembered for reuse after a description change, by the same
            // rule as in renderSource.
            m_sourcePixels = plain ? std::move(pixels) : nullptr;
            m_sourceHalf = plain ? std::move(range.half) : nullptr;
        }
    }
    // Uses the source installed above if there is one; for 8-bit and colour pictures this is where
    // the new pixel data are decoded.
    DefaultWindow(m_windowCenter, m_windowWidth);
}

void LibImage::ExportJpeg(const QString &path, const QString &format, int quality) const
{
    if (!format.isEmpty() && format.compare(QLatin1String("JPEG"), Qt::CaseInsensitive) != 0
        && format.compare(QLatin1String("JPG"), Qt::CaseInsensitive) != 0)
        throw LibError(LibError::Unsupported, QStringLiteral("Unknown export format %1").arg(format));
    const int w = PixelWidth(), h = PixelHeight();
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767)
        throw LibError(LibError::InvalidArgument, QStringLiteral("Invalid image size %1 x %2").arg(w).arg(h));
    // The whole picture at its own size, as displayed: window, rotation, flip and edge settings
    // are applied, labels are left out. Grey images are written with one channel.
    const QImage picture = renderPicture(1.0, 0, 0, 0, 0, false, true);
    const QFileInfo fi(path);
    // Written beside the target and renamed, as in WriteFile, so a failed export leaves an
    // existing file as it was.
    const QString tmp = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".part");
    QImageWriter writer(tmp, "jpeg");
    writer.setQuality(std::clamp(quality, 1, 100));
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    if (!writer.write(picture)) {
        QFile::remove(tmp);
        throw LibError(LibError::FileAccess, QStringLiteral("Cannot write %1: %2").arg(path, writer.errorString()));
    }
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        throw LibError(LibError::FileAccess, QStringLiteral("Cannot write %1").arg(path));
    }
}

// ---- display state ---------------------------------------------------------------------------

void LibImage::setDisplayEdgeStrength(double v)
{
    // Infinite values and NaN become 0 before clamping, as NaN passes through std::clamp
    // unchanged.
    m_edgeStrength = std::isfinite(v) ? std::clamp(v, 0.0, ImageRender::MaxEdgeStrength) : 0.0;
}

void LibImage::setDisplayEdgeLength(int v)
{
    m_edgeLength = std::clamp(v, 0, ImageRender::MaxEdgeLength);
}

ViewTransform LibImage::viewTransform() const { return viewTransform(m_cell); }

ViewTransform LibImage::viewTransform(const QRect &cell) const
{
    const QSize size(PixelWidth(), PixelHeight());
    // While fitting is on, zoom and scroll are worked out anew for the cell at hand, and the
    // stored m_zoom and scroll values are ignored but kept for when it is turned off.
    if (m_fitToCell)
        return ViewTransform::fitted(size, m_rotation, m_flip, cell);
    return ViewTransform(size, m_rotation, m_flip, m_zoom, QPointF(m_scrollX, m_scrollY), cell);
}

double LibImage::ActualZoom() const { return viewTransform().zoom(); }
double LibImage::ActualScrollX() const { return viewTransform().scroll().x(); }
double LibImage::ActualScrollY() const { return viewTransform().scroll().y(); }

void LibImage::Centre()
{
    const ViewTransform t = viewTransform();
    const QSize d = t.displayedSize();
    // Half of what the picture has more than the cell: 1000 pixels at zoom 0.5 in a cell 300 wide
    // give (500 - 300) / 2 = 100. In a cell 700 wide the result is -100, which leaves an equal
    // margin on both sides.
    m_scrollX = (d.width() * t.zoom() - m_cell.width()) / 2.0;
    m_scrollY = (d.height() * t.zoom() - m_cell.height()) / 2.0;
}

DisplayParams LibImage::displayParams() const
{
    DisplayParams p;
    p.windowCenter = m_windowCenter;
    // A width of 0 tells the renderer that no window is to be applied, and in the same way a zoom
    // of 0 below stands for fitting to the cell.
    p.windowWidth = m_lutEnabled ? m_windowWidth : 0;
    p.rotation = m_rotation;
    p.flip = m_flip;
    p.edgeStrength = m_edgeStrength;
    p.edgeLength = m_edgeLength;
    p.zoom = m_fitToCell ? 0 : m_zoom;
    p.scroll = QPointF(m_scrollX, m_scrollY);
    return p;
}

void LibImage::RenderInto(QImage &target, const QRect &cell, bool fast) const
{
    // The source is fetched before m_renderMutex is taken, so a decode does not happen under that
    // lock and the two mutexes are not nested. Renderings of the same image then run one after the
    // other, because they share one cache.
    auto src = renderSource();
    std::lock_guard<std::mutex> lock(m_renderMutex);
    if (!m_renderCache)
        m_renderCache = std::make_unique<ImageRender::RenderCache>();
    ImageRender::render(*src, displayParams(), viewTransform(cell), target, !fast, 0, m_renderCache.get());
}

void LibImage::dropRenderCache() const
{
    std::lock_guard<std::mutex> lock(m_renderMutex);
    // The next RenderInto makes a new one. Taking the lock means waiting for a rendering in
    // progress, which still uses the cache.
    m_renderCache.reset();
}
