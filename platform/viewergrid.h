#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

// The cell grid of the viewer: rows x columns cells over the viewer's area, numbered row by row
// from 0. The cell edges lie on whole pixels and the cells share the area without gaps, so every
// point of the viewer belongs to exactly one cell.
class ViewerGrid
{
public:
    ViewerGrid() = default;
    ViewerGrid(QSize area, int rows, int columns);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int cellCount() const { return m_rows * m_columns; }
    QSize area() const { return m_area; }

    // Cell rectangle in viewer pixels; an empty rectangle for a cell outside the grid.
    QRect cellRect(int cell) const;
    // The cell under a point of the viewer, -1 outside the viewer.
    int cellAt(QPoint p) const;

private:
    int edge(int i, int count, int length) const { return int((qint64(i) * length) / count); }

    QSize m_area;
    int m_rows = 1;
    int m_columns = 1;
};
