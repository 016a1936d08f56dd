#pragma once
#include "patientsearch.h"
#include <QObject>
#include <QPoint>

class MainWindow;

// The search panel of the main window: runs the search into lvDatabase, switches the mode,
// sorts by column and opens the image list of a row (ImagesForm).
class PatientSearchPanel : public QObject
{
    Q_OBJECT
public:
    explicit PatientSearchPanel(MainWindow &form);

    void cmdSearch_Click();
    void optSearchBy_Click(int index);
    void lvDatabase_ColumnClick(int column);
    void lvDatabase_DblClick();
    void lvDatabase_MouseDown(Qt::MouseButton button, const QPoint &position);
    void PopDBImages_Click();

    PatientSearch::Mode mode() const;
    // The query the last double-click prepared for the image list.
    const PatientSearch::Query &ImageListQuery() const { return m_imageListQuery; }

    // Sort kinds of the list's columns, by column key.
    enum SortKind { Text = 0, Number = 1, Date = 2, None = -1 };
    static SortKind sortKindOfKey(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MainWindow &m_form;
    PatientSearch::Query m_imageListQuery;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
