#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <vector>

// One vertical bar line of the histogram window, in the window's units (twips): x of both ends,
// the base end y1 and the top end y2.
struct HistogramLine
{
    double x = 0;
    double y1 = 0;
    double y2 = 0;
};

// The bar layout: entry i (1..n-1 of the counts 0..n) is drawn left of entry i-1 from the
// template line on, the highest inner count reaching BaseY above the base line.
namespace HistogramLayout {
constexpr double TemplateX = 4560; // x of the hidden template line Line1(0)
constexpr double BaseY = 3000;     // its base end
constexpr double TemplateTopY = 120;
constexpr double BarSpacing = 4;   // units between neighbouring entries
// The bars of the counts; none when there is no inner entry or no inner count. The spacing
// shrinks below BarSpacing only where the bars would otherwise run past the left edge (x < 0).
std::vector<HistogramLine> Bars(const std::vector<qint32> &histogram);
} // namespace HistogramLayout

// The grey-value histogram of the current image as a row of vertical lines, with the image's
// largest and smallest pixel value in the caption. Modeless, without owner; one window at a time,
// drawn once when it loads. A double-click closes it; the window can be dragged by its surface.
class HistoForm : public QWidget
{
    Q_OBJECT
public:
    // The window of the run (nullptr while none is loaded).
    static HistoForm *instance();
    // Shows the window: loads it (position, DrawHistogram) when it is not loaded, else brings it
    // to the front unchanged. Returns the window, or nullptr when it unloaded itself at once (the
    // active viewer holds no image).
    static HistoForm *ShowForm();

    void Form_Load();
    // Draws the current image's histogram; unloads the window when the active viewer holds no image.
    void DrawHistogram();
    void Form_DblClick() { close(); }
    void Form_QueryUnload();
    void Form_MouseMove(int button);
    // Lets the user drag the window by its surface.
    static void DragForm(QWidget *form);
    // Where a window of that size opens when no position is stored: beside the viewer (at its
    // right edge, half way down), inside the screen's free area and below the main window's menu bar.
    static QPoint DefaultPosition(const QSize &size, const QWidget *viewer);

    // The bars Line1(1..) of the last drawing.
    const std::vector<HistogramLine> &Lines() const { return m_lines; }
    bool Unloaded() const { return m_unloaded; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Esc closes the window

private:
    explicit HistoForm(QWidget *parent = nullptr);
    void unloadSelf();

    std::vector<HistogramLine> m_lines;
    bool m_unloaded = false;
    static QPointer<HistoForm> s_instance;
    bool m_defaultPlaced = false; // no stored position: placed by DefaultPosition
};
