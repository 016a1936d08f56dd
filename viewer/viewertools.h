#pragma once
#include "platform/libimage.h"
#include "platform/liblabel.h"
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

class DicomViewer;
class ThumbnailStrip;

// One entry of the image-state store: the display state of one image of the viewer at the time
// the entry was made (or last written). Labels is the same collection object the image carries,
// so texts set through the entry show on the image.
struct ImageStateItem
{
    qint16 index = 0;        // the number given to Add (1 for a single pane, else the strip index)
    qint32 Width = 0;        // window width
    qint32 Level = 0;        // window centre
    qint32 ScrollX = 0;
    qint32 ScrollY = 0;
    double Zoom = 1.0;
    qint16 FlipState = 0;    // scratch value of the flips
    bool FitPending = false; // fit the image to its cell again at the next reset
    LibLabelListPtr Labels;
};

// The display-state store of the images now in the viewer: one entry per image, in the order the
// images were added (the order of the viewer's images). Entries count from 1. Callers make a new,
// empty store for every load.
class ImageStateStore
{
public:
    // Appends an entry and returns it (the pointer stays valid while the store lives).
    ImageStateItem *Add(qint16 index, qint32 width, qint32 level, qint32 scrollX, qint32 scrollY, double zoom,
                        LibLabelListPtr labels);
    // Entry k (1..Count()); nullptr outside.
    ImageStateItem *Item(int k) const;
    int Count() const { return int(m_items.size()); }
    // Position of the first entry: 1 while the store holds entries, 0 when it is empty.
    int FirstIndex() const { return m_items.empty() ? 0 : 1; }
    // A number the program writes and reads back.
    int SelectedIndex = 0;
    // Makes entry `index` (1..Count()) current; outside the range no entry is current.
    void SetCurrentIndex(int index) { m_current = index; }
    ImageStateItem *CurrentItem() const { return Item(m_current); }
    // Supplied by the store; the program never sets it.
    bool AllImages() const { return m_allImages; }

private:
    std::vector<std::unique_ptr<ImageStateItem>> m_items;
    int m_current = 0;
    bool m_allImages = false;
};
using ImageStateStorePtr = std::shared_ptr<ImageStateStore>;

// Mouse tools of the left button (CurrentTool).
namespace ViewerTool {
constexpr qint16 None = 0;
constexpr qint16 Pan = 2;
constexpr qint16 Magnifier = 3;
constexpr qint16 Crop = 8;
constexpr qint16 PresetsRoi = 10;
constexpr qint16 WindowLevelRect = 11;
constexpr qint16 MarkerL = 12;
constexpr qint16 MarkerR = 13;
constexpr qint16 BodyPartRect = 14;
}

// The state every viewer operation shares (one per process: Viewer()).
struct ViewerState
{
    DicomViewer *ActiveViewer = nullptr;        // DV(0) or the secondary display's dv2
    ImageStateStorePtr ImageStateStore;         // store of the images now in the viewer
    LibImagePtr CurrentImage;                   // the image the tools act on
    bool CurrentImagePinned = false;            // GetCurrentImage returns CurrentImage
    qint16 CurrentTool = ViewerTool::None;
    // The tool in use when the presets dialog was opened from the main window; it comes back
    // when the dialog closes.
    qint16 PreviousTool = ViewerTool::None;
    // The touch panel's window/level pad: 1 its direction buttons pan, 0 they change width and level.
    qint16 TouchPanMode = 0;

    // Images of the mouse tools (dropped by ClearViewer).
    LibImagePtr WindowLevelImage;
    LibImagePtr PanImage;
    LibImagePtr MagnifierImage;

    // Drag state of the mouse tools (viewer/mousetools.h).
    bool ClickHitImage = false;        // the last mouse-down hit an image; mouse-up acts only then
    qint32 DragOriginX = 0;            // origin values of the window/level or pan drag
    qint32 DragOriginY = 0;
    bool DrawingActive = false;        // a rectangle is being drawn
    LibLabelPtr DrawingLabel;          // the rectangle being drawn, or the side-marker label
    qint16 MagnifierSavedIndex = 0;    // the viewer's current index and image count when the
    qint16 MagnifierSavedCount = 0;    // magnifier started
    qint16 SideMarkerMode = 0;         // reset by every image toolbar click
    // The main viewer DV(0). A mouse-down on another viewer (the secondary display) starts its
    // window/level drag on the image under the pointer without taking it as the current image.
    DicomViewer *MainViewer = nullptr;
    bool CommentBoxPinned = false;     // the comment box stays shown (double-click on it)

    // What the mouse tools reach outside the viewer. Unset: the step is skipped.
    QPointer<QWidget> CommentBox;                                  // txtImageComment
    std::function<void(LibLabelPtr &rectangle)> CutROI;           // the crop; sets rectangle to nullptr
    std::function<void(LibImagePtr &image)> UpdateDicomImages;    // display state into the image
    std::function<void()> CompletePendingMove;                     // MoveFile(PendingMoveSource, PendingMoveTarget)
    std::function<QString()> PresetsBodyPart;                      // the presets window's body part
    std::function<void()> PanToolSelected;                         // shows the toolbar's "pan" pressed
    // A click made another pane of the main viewer current (before: the image current so far):
    // the comment box passes from the one image to the other.
    std::function<void(const LibImagePtr &before, const LibImagePtr &now)> CurrentPaneChanged;

    // Overlay label indexes: 0 until the first load, then InitLabelDefaults.
    qint16 WLLabelIndex = 0;     // 10: "W: ... L: ..."
    qint16 ZoomLabelIndex = 0;   // 8: "... %"
    qint16 RulerLabelIndex = 0;  // 18: the ruler's text (the ruler shape is the label before it)
    bool OverlayLabelsVisible = false;

    // The strip entry the first pane shows; a multi-pane load starts from it. The strip sets it
    // before LoadImages2.
    qint16 CurrentPreviewIndex = 0;

    // The main window's pixel-range slider and its "EXI: " status text (panel 3). Unset: ignored.
    std::function<void(int)> SetSliderValue;
    std::function<void(const QString &)> SetExposureText;
    // Lets pending window events run between the images of a load (unset: nothing).
    std::function<void()> DoEvents;

    // Forgets everything (tests).
    void reset() { *this = ViewerState(); }
};

ViewerState &Viewer();

// The viewer state's procedures. "image" is a LibImage; every procedure works on the active viewer.
namespace ViewerTools {

void SetViewer(DicomViewer *viewer);
DicomViewer *GetViewer();
void SetImageStateStore(ImageStateStorePtr store);
ImageStateStorePtr GetImageStateStore();
void SetCurrentTool(qint16 tool);
qint16 GetCurrentTool();

// CurrentImage once pinned; before that a new blank image (pinned from then on) when the viewer is
// empty, else the viewer's current image. nullptr only when there is no active viewer; callers check.
LibImagePtr GetCurrentImage();
// The active viewer's current image; nullptr when it holds none (or there is no viewer).
LibImagePtr ViewerCurrentImage();

qint16 GetCellCount();
// Viewer height / rows, rounded to the nearest integer (halves to even). 0 without a viewer.
qint32 GetCellHeightPixels();
qint32 CellHeightPixels(int viewerHeight, int rows);
struct GridCell { qint32 column = 0; qint32 row = 1; };
// The cell that item `last` occupies when items first..last are laid out row by row.
GridCell GetGridCell(qint32 columns, qint32 first, qint32 last);

// Rows and columns of the active viewer; moves the overlay labels when it holds images.
void SetViewerLayout(qint16 rows, qint16 columns);
// Makes image n (1-based) current when 1 <= n <= count; otherwise nothing.
void SelectImage(qint16 n);
// Empties the viewer's collection; drops CurrentImage, the tool images and the store.
void ClearViewer();

// group and element in "&H" notation ("&H8", "&H20", or plain hex); "" when missing or null.
QString GetAttributeText(const LibImage &image, const QString &group, const QString &element);

// Makes a stretch-to-fit image's fitted zoom and scroll explicit. nullptr: GetCurrentImage.
void FreezeFitZoom(const LibImagePtr &image);
// Fits the image to its cell again and writes zoom and scroll into store entry `index`.
void FitImageToCell(int index, const LibImagePtr &image);

// Fills the active viewer: one pane from the file `path`; two or four panes from the visible strip
// entries from CurrentPreviewIndex on, as many as the viewer has cells. Errors are logged
// ("ViewerTools LoadImages2").
// read: the image of `path` already read (its FileName is path): one pane shows it instead of
// reading the file again.
void LoadImages2(const QString &path, const LibImagePtr &read = nullptr);
// The active viewer changed its size (DicomViewer::Resized, the images still in their old
// cells): an image fitted to its old cell is fitted to its new one, and the overlay labels are
// placed again for the new cell height.
void FollowViewerSize();
// Applies the stored private display state to every image of the viewer, updates the rulers and
// fits every image to its cell again.
void RestoreImageDisplayState();
// Applies (0019,0020)..(0019,0023) of the image to its display; a value that does not convert is
// skipped (logged) and the others go on.
void ApplyPrivateDisplayState(LibImage &image);
// (0019,0025) to the slider (clamped to 0..sliderMaximum when that is > 0) and, then,
// (0018,1405) to the "EXI: " text. Nothing without (0019,0025).
void ApplyPixelRange(const LibImage &image);

// ---- overlay labels (indexes in ViewerState)
void CreateOverlayLabels(const LibImagePtr &image);
void InitLabelDefaults();
void RepositionOverlayLabels();
void UpdateWindowLevelLabels(const ImageStateItem &entry);
void UpdateRulerLabel(const LibImagePtr &image);
// The ruler text for a ruler of `rulerHeight` pixels: "" without pixel spacing.
QString RulerText(int rulerHeight, double actualZoom, const QString &pixelSpacing);
double RoundTo2Decimals(double x);

// Nearest integer, halves to even (the program's integer conversions), clamped to 32 bits.
qint32 RoundEven(double v);
// "<zoom x 100> %" and "W: <width> L: <centre>" (whole numbers) as the overlay labels show them.
QString ZoomText(double zoom);
QString WindowLevelText(double width, double centre);
// Label k (1-based) of the image, nullptr when it has none there.
LibLabelPtr LabelAt(const LibImage &image, int k);
// Sets the window/level (zoom) label of the image when its index is set (not -1) and the image
// has more labels than that index.
void SetWindowLevelLabel(const LibImage &image, double width, double centre);
void SetZoomLabel(const LibImage &image, double zoom);

// The upper limit of Slider1 (0: none); the main window sets it with the slider's maximum.
void SetSliderMaximum(int maximum);

// The strip loads, shows and empties its viewer through these procedures (its hooks
// LoadIntoViewer, TakeCurrentImage, UpdateRulerLabel and ClearViewer).
void ConnectStrip(ThumbnailStrip &strip);

} // namespace ViewerTools

// Label factory and the label options of the mouse tools.
namespace ViewerLabels {
// A white "Tahoma" text label; size < 1 means 10. alignment 0 left side, 2 right side of the cell.
LibLabelPtr CreateTextLabel(const QString &text, double left, double top, bool visible, int alignment, double size);
// Draws the label straight on the viewer's screen (its on-screen flags on for the call).
void ShowLabelOnViewer(DicomViewer *viewer, LibLabel &label);
void SetLabelLineWidth(qint16 width);
qint16 LabelLineWidth();
void SetLabelOption(bool option);
bool LabelOption();
} // namespace ViewerLabels
