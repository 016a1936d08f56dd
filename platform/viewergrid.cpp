/*
 * Turns an area into row-by-row numbered cells and finds the cell under a point. Both directions
 * use the same edge formula, so a point that cellAt assigns to a cell lies inside that cell's
 * cellRect. The constructor clamps a negative area to zero and the counts to at least one, so the
 * divisions never meet zero.
 */
#include "platform/viewergrid.h"

#include <algorithm>

ViewerGrid::ViewerGrid(QSize area, int rows, int columns)
    : m_area(area.expandedTo(QSize(0, 0))), m_rows(std::max(1, rows)), m_columns(std::max(1, columns))
{
}

QRect ViewerGrid::cellRect(int cell) const
{
    if (cell < 0 || cell >= cellCount())
        return QRect();
    const int r = cell / m_columns;
    const int c = cell % m_columns;
    const int x0 = edge(c, m_columns, m_area.width());
    const int x1 = edge(c + 1, m_columns, m_area.width());
    const int y0 = edge(r, m_rows, m_area.height());
    const int y1 = edge(r + 1, m_rows, m_area.height());
    // QRect takes the last pixel inside, hence the minus one.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

int ViewerGrid::cellAt(QPoint p) const
{
    if (p.x() < 0 || p.y() < 0 || p.x() >= m_area.width() || p.y() >= m_area.height())
        return -1;
    // The edge formula is monotonic: find the column whose span holds the point.
    int c = int((qint64(p.x()) * m_columns) / std::max(1, m_area.width()));
    while (c > 0 && p.x() < edge(c, m_columns, m_area.width()))
        --c;
    // Rounding can put the guess one cell low. Width 10 with 3 columns has edges 0, 3, 6, 10; x =
    // 3 guesses 9 / 10 = 0, and this loop moves it to column 1.
    while (c + 1 < m_columns && p.x() >= edge(c + 1, m_columns, m_area.width()))
        ++c;
    int r = int((qint64(p.y()) * m_rows) / std::max(1, m_area.height()));
    while (r > 0 && p.y() < edge(r, m_rows, m_area.height()))
        --r;
    while (r + 1 < m_rows && p.y() >= edge(r + 1, m_rows, m_area.height()))
        ++r;
    return r * m_columns + c;
}
