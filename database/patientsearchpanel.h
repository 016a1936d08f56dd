#pragma once
#include "patientsearch.h"
#include <QObject>
#include <QPoint>

class MainWindow;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// The search panel of the main window: runs the search into lvDatabase, switches the mode,
// sorts by column and opens the image list of a row (ImagesForm).
class PatientSearchPanel : public QObject
{
    Q_OBJECT
public:
    // The query page's controls (the main window's).
    struct Controls
    {
        QTreeWidget *lvDatabase = nullptr; // ID, Last Name, First Name, Date
        QPushButton *cmdSearch = nullptr;
        QRadioButton *optSearchBy[2] = {}; // 0 Patient, 1 Study
        QLineEdit *txtSearch[2] = {};      // 0 last-name pattern, 1 patient ID pattern
        QComboBox *cboPeriod = nullptr;
        QLabel *lblPeriod = nullptr;
        QMenu *PopDB = nullptr; // the list's pop-up menu
        QAction *PopDBImages = nullptr;
    };
    PatientSearchPanel(MainWindow &form, const Controls &controls);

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
    const Controls m_controls;
    PatientSearch::Query m_imageListQuery;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
