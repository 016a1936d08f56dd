#pragma once
#include "platform/libattribute.h"
#include "platform/liblabel.h"
#include "platform/pixelbuffer.h"
#include "platform/viewtransform.h"
#include <QImage>
#include <QRect>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DcmFileFormat;
class DcmDataset;
class RenderSource;
namespace ImageRender { struct RenderCache; }
class LibImage;
using LibImagePtr = std::shared_ptr<LibImage>;

// One DICOM image: its data set (attributes and pixel data), the pixels decoded once and cached,
// and its display state (window, zoom, scroll, rotation, flip, edge enhancement, labels, ...).
//
// Failures of file, import, export and copy operations throw LibError (number, description);
// attribute look-ups never fail. An image is used by one thread at a time; the decoded-pixel cache
// is guarded so that a copy may be drawn while another thread reads attributes.
class LibImage
{
public:
    // A blank image: an empty data set, no pixels.
    LibImage();
    ~LibImage();
    LibImage(const LibImage &) = delete;
    LibImage &operator=(const LibImage &) = delete;

    // A copy: data set, display state and labels (new label objects) copied; the decoded pixels are
    // shared until either image's pixel data changes.
    LibImagePtr Clone() const;
    // Takes over a data set (network code: a received image or one built in memory).
    static LibImagePtr fromDataset(std::unique_ptr<DcmDataset> dataset);

    // Registers DCMTK's JPEG, JPEG-LS and RLE decoders and encoders and our JPEG 2000 decoders
    // (once per process; every reading and writing path calls it).
    static void registerCodecs();

    // ---- files
    // Reads a DICOM file (with or without the part-10 header, any transfer syntax DCMTK reads).
    // The display state is initialised from the file: window from (0028,1050)/(0028,1051) (first
    // values) or the default window; rotation, flip and edge values stay 0 (the program applies the
    // private group itself). The private display-state group is normalised to its own VRs.
    void ReadFile(const QString &path);
    // Reads only the attributes before the pixel data of a DICOM file (for indexes built from the
    // headers of many files); the image then has no pixels. Throws LibError as ReadFile does.
    void ReadHeader(const QString &path);
    // Writes the image. part10: with the file meta header; transferSyntax: a UID ("" = explicit VR
    // little endian). The file is written under a temporary name and renamed into place.
    void WriteFile(const QString &path, bool part10 = true, const QString &transferSyntax = QString()) const;
    QString FileName() const { return m_fileName; }
    // True when the data set was changed through this image (an attribute added or removed, new
    // pixels) since it was read from its file; an image made in memory counts from its creation.
    bool EditedSinceRead() const { return m_edits != 0; }
    // The window the image was given when it was read (its window attributes or the default window).
    double ReadWindowCenter() const { return m_readWindowCenter; }
    double ReadWindowWidth() const { return m_readWindowWidth; }
    // The image is now what the file at path holds (its file moved there whole, or the image just
    // written there): path becomes its file, it counts as unedited, and its read window becomes the
    // one a read of that file would give. Its display state stays as it is.
    void SetStoredFile(const QString &path);
    QString TransferSyntaxUid() const;   // of the file read ("" for an image made in memory)

    // Imports the pixels of a picture file: kind "TIF", "JPG", "BMP" or "" (taken from the content).
    // TIFF (libtiff): 8- and 16-bit grey (min-is-black MONOCHROME2, min-is-white MONOCHROME1, depth
    // kept) and RGB, in strips or tiles, any compression libtiff decodes, alpha left out; other
    // layouts through libtiff's RGBA reader. Grey or colour JPEG and BMP. A header that declares more
    // than about 100 million pixels, or more than the memory left allows, is refused (LibError)
    // before anything is allocated. Sets Rows, Columns, Samples per Pixel, Photometric
    // Interpretation, Bits Allocated/Stored, High Bit, Pixel Representation, Planar Configuration and
    // Pixel Data; other attributes stay.
    void Import(const QString &path, const QString &kind = QString());
    // Writes the image as it is displayed (window, rotation, flip, edge enhancement, at scale 1) as a
    // baseline JPEG file. format must be "JPEG" (or ""); quality 1..100.
    void ExportJpeg(const QString &path, const QString &format = QStringLiteral("JPEG"), int quality = 100) const;

    // ---- attributes
    LibAttributes Attributes() const;
    LibAttribute FindAttribute(quint16 group, quint16 element) const;
    void AddAttribute(quint16 group, quint16 element, const QVariant &value);  // add or replace
    bool RemoveAttribute(quint16 group, quint16 element);
    // The attribute's value as text ("" when it is missing or empty).
    QString AttributeText(quint16 group, quint16 element) const;

    // ---- identity (text properties)
    QString PatientName() const;          void setPatientName(const QString &v);
    QString PatientID() const;            void setPatientID(const QString &v);
    QString PatientBirthDate() const;     void setPatientBirthDate(const QString &v);  // DICOM DA text
    QString PatientSex() const;           void setPatientSex(const QString &v);
    QString StudyDescription() const;     void setStudyDescription(const QString &v);
    QString SeriesDescription() const;    void setSeriesDescription(const QString &v);
    QString StudyInstanceUid() const;     void setStudyInstanceUid(const QString &v);
    QString SeriesInstanceUid() const;    void setSeriesInstanceUid(const QString &v);
    QString SopInstanceUid() const;       void setSopInstanceUid(const QString &v);

    // ---- pixels
    int PixelWidth() const;               // Columns
    int PixelHeight() const;              // Rows
    bool HasPixelData() const;
    int FrameCount() const;
    // The first frame decoded (once, then cached). Throws LibError when there is no pixel data or it
    // cannot be decoded.
    std::shared_ptr<const PixelBuffer> Pixels() const;
    // Largest / smallest pixel value: stored values, or modality values when rescaled is true.
    double MaximumPixelValue(bool rescaled = false) const;
    double MinimumPixelValue(bool rescaled = false) const;
    // Counts of stored values in bins [from + i*binWidth, from + (i+1)*binWidth), i = 0..n with
    // n = floor((to - from) / binWidth): index 0 is the bin of `from`. Colour images count luminance.
    std::vector<qint32> Histogram(double from, double to, double binWidth) const;
    // The window the toolkit gives an image without window attributes (from its pixel range).
    void DefaultWindow(double &centre, double &width) const;

    // Replaces the pixel data (and the attributes that describe it) with the buffer (first frame).
    void SetPixels(const PixelBuffer &pixels);
    // Reserves pixel storage for `count` values of the image's layout (Rows/Columns untouched).
    void ReservePixels(qint64 count);
    // Copies the source's pixels of the rectangle (srcLeft, srcTop, width, height) into this image's
    // pixel matrix at (dstLeft, dstTop), scaled by zoom. This image takes the source's pixel layout
    // (bits, sign, photometric) and keeps its Rows/Columns; parts outside either matrix are skipped.
    void CopyRegion(const LibImage &source, int srcLeft, int srcTop, int dstLeft, int dstTop,
                    int width, int height, double zoom = 1.0);
    // Copies every attribute of source into this image (replacing what is there) except the pixel
    // data, each with its tag, VR and value (sequences included). keepPixelDescription: the
    // attributes that describe this image's own pixels (size, samples, photometric, bits, sign,
    // planar configuration, frames, rescale, smallest/largest value, padding) stay this image's.
    void CopyAttributesFrom(const LibImage &source, bool keepPixelDescription);
    // A derived copy: the region (left, top, width, height) given in pixels of the image scaled by
    // zoom (before rotation and flip), resampled, with the display rotation, flip and edge enhancement
    // burnt in. Its width and height are swapped for odd rotations. It keeps the stored values, the
    // attributes (Rows, Columns, pixel data replaced) and the window; its rotation, flip and edge are 0.
    // frame is 1-based.
    LibImagePtr MakeReducedCopy(int left, int top, int width, int height, double zoom, int frame = 1) const;
    // Renders the image as displayed (window, inversion, rotation, flip, edge) at scale `zoom`, with its
    // visible labels drawn in when withLabels (label coordinates in pixels of the rendering), into a new
    // MONOCHROME2 image of bitsStored bits (8 or 16 bits allocated) or RGB for colour images. The new
    // image has only the pixel attributes; callers copy the others. A region (left, top, width, height)
    // of the rendering can be chosen; width or height 0 means the whole picture.
    LibImagePtr RenderWithLabels(int bitsStored, int frame, bool withLabels, double zoom,
                                 int left = 0, int top = 0, int width = 0, int height = 0) const;

    // ---- display state
    double WindowCenter() const { return m_windowCenter; }
    void setWindowCenter(double v) { m_windowCenter = v; }
    double WindowWidth() const { return m_windowWidth; }     // negative: shown inverted
    void setWindowWidth(double v) { m_windowWidth = v; }
    double Zoom() const { return m_zoom; }
    void setZoom(double v) { m_zoom = v > 0 ? v : m_zoom; }
    bool FitToCell() const { return m_fitToCell; }           // stretch-to-fit
    void setFitToCell(bool v) { m_fitToCell = v; }
    double ScrollX() const { return m_scrollX; }
    double ScrollY() const { return m_scrollY; }
    void setScrollX(double v) { m_scrollX = v; }
    void setScrollY(double v) { m_scrollY = v; }
    // The zoom and scroll in effect in the image's cell (the fitted ones while FitToCell is on).
    double ActualZoom() const;
    double ActualScrollX() const;
    double ActualScrollY() const;
    // Scrolls so that the picture is centred in its cell at the present zoom.
    void Centre();
    int DisplayRotation() const { return m_rotation; }       // quarter turns anticlockwise 0..3 (rotating left adds one)
    void setDisplayRotation(int v) { m_rotation = ViewTransform::normRotation(v); }
    int DisplayFlip() const { return m_flip; }               // bit 1 horizontal, bit 2 vertical
    void setDisplayFlip(int v) { m_flip = ViewTransform::normFlip(v); }
    double DisplayEdgeStrength() const { return m_edgeStrength; }
    void setDisplayEdgeStrength(double v);                   // bounded 0..MaxEdgeStrength
    int DisplayEdgeLength() const { return m_edgeLength; }
    void setDisplayEdgeLength(int v);                        // bounded 0..MaxEdgeLength
    // Drag display modes: 1 while dragging (fast drawing), 2 at rest (full quality).
    int DrawQuality1() const { return m_drawQuality1; }
    void setDrawQuality1(int v) { m_drawQuality1 = v; }
    int DrawQuality2() const { return m_drawQuality2; }
    void setDrawQuality2(int v) { m_drawQuality2 = v; }
    int LutEnabled() const { return m_lutEnabled; }
    void setLutEnabled(int v) { m_lutEnabled = v; }
    bool SelectionMarker() const { return m_selectionMarker; }
    void setSelectionMarker(bool v) { m_selectionMarker = v; }
    int FrameWidth() const { return m_frameWidth; }
    void setFrameWidth(int v) { m_frameWidth = v; }
    quint32 FrameColour() const { return m_frameColour; }   // 0x00BBGGRR
    void setFrameColour(quint32 v) { m_frameColour = v; }
    // Own display rectangle, in thousandths of the viewer (left, top, right, bottom), used instead of
    // a cell when OwnDisplayRect is on (the magnifier).
    bool OwnDisplayRect() const { return m_ownDisplayRect; }
    void setOwnDisplayRect(bool v) { m_ownDisplayRect = v; }
    QRect DisplayRect() const { return m_displayRect; }
    void setDisplayRect(const QRect &thousandths) { m_displayRect = thousandths; }
    int Tag() const { return m_tag; }
    void setTag(int v) { m_tag = v; }
    LibLabelListPtr Labels() const { return m_labels; }

    // The cell the image is shown in (screen pixels of its viewer); set by the viewer at layout.
    QRect CellRect() const { return m_cell; }
    void setCellRect(const QRect &cell) { m_cell = cell; }
    // The transform in effect for the cell (fit, zoom, scroll, rotation, flip).
    ViewTransform viewTransform() const;
    ViewTransform viewTransform(const QRect &cell) const;
    DisplayParams displayParams() const;
    // Draws what the cell shows into target (Format_RGB32 or Format_Grayscale8), at cell resolution.
    // fast: nearest-neighbour sampling (DrawQuality 1); else smooth.
    void RenderInto(QImage &target, const QRect &cell, bool fast = false) const;
    // Asks the viewer showing the image to redraw it (the handler is the viewer's).
    void Redraw() const { if (m_redrawHandler) m_redrawHandler(); }
    void setRedrawHandler(std::function<void()> handler) { m_redrawHandler = std::move(handler); }
    // Drops the decoded pixels (they are decoded again when needed).
    void ReleasePixelCache() const;
    // True while the decoded pixels are held.
    bool HasPixelCache() const;

    // ---- for network and file code on this layer
    DcmFileFormat *fileFormat() const { return m_file.get(); }
    DcmDataset *dataset() const;

private:
    void loadFile(const QString &path, quint32 maxReadLength);
    void dataChanged();     // pixel data or its description changed: drop caches
    void descriptionChanged(); // only the description of the pixel data changed
    void dropSource() const;   // with m_cacheMutex held
    void dropRenderCache() const;
    std::shared_ptr<RenderSource> renderSource() const;
    void initDisplayFromAttributes();
    // The window from (0028,1050)/(0028,1051) or, without them, the default window.
    void windowFromAttributes(double &centre, double &width) const;
    // The displayed picture (window, rotation, flip, edge) at zoom: the part (left, top, width, height)
    // of the zoomed turned picture (width or height 0: all of it), labels drawn in when asked.
    QImage renderPicture(double zoom, int left, int top, int width, int height, bool withLabels, bool grey) const;

    std::unique_ptr<DcmFileFormat> m_file;
    QString m_fileName;
    mutable std::mutex m_cacheMutex;
    mutable std::shared_ptr<RenderSource> m_source;
    // The decoded pixels of m_source (the same buffer, writable by its owner).
    mutable std::shared_ptr<PixelBuffer> m_sourcePixels;
    // Decoded pixels kept over a change of their description (bits stored, rescale, photometric
    // interpretation, ...) until the next use checks that decoding anew would give the same values.
    mutable std::shared_ptr<PixelBuffer> m_heldPixels;
    // The half-size level made with the decoded pixels while they were read (m_source's level 1,
    // writable by its owner), kept with them over a description change like m_heldPixels.
    mutable std::shared_ptr<PixelBuffer> m_sourceHalf;
    mutable std::shared_ptr<PixelBuffer> m_heldHalf;
    mutable qint32 m_heldMin = 0;
    mutable qint32 m_heldMax = 0;
    // What RenderInto keeps between frames (the resampled cell), guarded by its own lock.
    mutable std::mutex m_renderMutex;
    mutable std::unique_ptr<ImageRender::RenderCache> m_renderCache;

    quint64 m_edits = 0;
    double m_readWindowCenter = 0;
    double m_readWindowWidth = 0;
    double m_windowCenter = 0;
    double m_windowWidth = 0;
    double m_zoom = 1.0;
    bool m_fitToCell = true;
    double m_scrollX = 0;
    double m_scrollY = 0;
    int m_rotation = 0;
    int m_flip = 0;
    double m_edgeStrength = 0;
    int m_edgeLength = 0;
    int m_drawQuality1 = 2;
    int m_drawQuality2 = 2;
    int m_lutEnabled = 1;
    bool m_selectionMarker = false;
    int m_frameWidth = 0;
    quint32 m_frameColour = 0;
    bool m_ownDisplayRect = false;
    QRect m_displayRect;
    int m_tag = 0;
    LibLabelListPtr m_labels;
    QRect m_cell;
    std::function<void()> m_redrawHandler;
};
