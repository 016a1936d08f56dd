/*
 * Connects the search controls of the main window to PatientSearch and shows the rows found in a
 * tree widget. A search stores hidden data in each item, and a double-click or the pop-up menu
 * turns the selected item into an image query for ImagesForm. Sorting is done by hand: the
 * constructor stores a sort kind in each header cell, a header click picks the column and order,
 * and the items compare themselves by that kind. The radio buttons are the only record of the
 * search mode.
 */
#include "patientsearchpanel.h"
#include "currentpatient.h"
#include "databasetexts.h"
#include "core/datetext.h"
#include "imagesform.h"
#include "patientrows.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "platform/settingsstore.h"
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

// Column keys of lvDatabase, in column order.
const char *const kColumnKeys[4] = {"ID", "LastName", "FirstName", "StudyDate"};

// A row of the result list. Sorting compares the cells of the sort column by the column's kind:
// numbers by value, dates by date, everything else as text; the cells themselves never change.
// A cell that is no number (no date) compares as its text after every number (date).
class SearchRowItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // Takes the column from the tree and its kind from the header data set in the panel's
    // constructor. An item outside a tree compares column 0 as text.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const QTreeWidget *tree = treeWidget();
        const int column = tree ? tree->sortColumn() : 0;
        const int kind = tree ? tree->headerItem()->data(column, Qt::UserRole).toInt() : 0;
        const QString a = text(column), b = other.text(column);
        if (kind == PatientSearchPanel::Number) {
            bool okA = false, okB = false;
            // The user's locale is tried first, then the plain notation with a decimal point, so
            // either spelling counts as a number.
            const double x = QLocale().toDouble(a.trimmed(), &okA), y = QLocale().toDouble(b.trimmed(), &okB);
            const double xc = okA ? x : a.trimmed().toDouble(&okA);
            const double yc = okB ? y : b.trimmed().toDouble(&okB);
            if (okA && okB)
                return xc < yc;
            // Just one cell is a number here. An empty cell sorts before numbers and other text
            // after them, so the ascending order is "", "2", "10", "A7".
            if (okA != okB)
                return okA ? (b.isEmpty() ? false : true) : a.isEmpty();
        } else if (kind == PatientSearchPanel::Date) {
            const auto da = DateText::parse(a), db = DateText::parse(b);
            if (da && db)
                return *da < *db;
            // Dates follow the same rule: empty cells first, then dates, then text that is no
            // date.
            if (bool(da) != bool(db))
                return da ? !b.isEmpty() : a.isEmpty();
        }
        // Reached for text columns and when neither cell could be read as the column's kind.
        return a.compare(b, Qt::CaseInsensitive) < 0;
    }
};

} // namespace

PatientSearchPanel::PatientSearchPanel(MainWindow &form, const Controls &controls)
    : QObject(&form), m_form(form), m_controls(controls)
{
    QTreeWidget *list = m_controls.lvDatabase;
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // With automatic sorting off, new rows keep the order of the SQL statement until a header is
    // clicked.
    list->setSortingEnabled(false);
    for (int c = 0; c < 4; ++c)
        list->headerItem()->setData(c, Qt::UserRole, int(sortKindOfKey(QString::fromLatin1(kColumnKeys[c]))));
    // Must come after setSortingEnabled(false), which also makes the header sections unclickable.
    list->header()->setSectionsClickable(true);
    // Mouse presses in a scroll area arrive at its viewport, so the filter has to sit there and
    // not on the list itself.
    list->viewport()->installEventFilter(this);

    connect(m_controls.cmdSearch, &QPushButton::clicked, this, &PatientSearchPanel::cmdSearch_Click);
    for (int i = 0; i < 2; ++i)
        // Also when the start-up selects the button of the stored mode.
        connect(m_controls.optSearchBy[i], &QRadioButton::toggled, this, [this, i](bool on) {
            // toggled also fires for the button being switched off; only the one switched on sets
            // the mode.
            if (on)
                optSearchBy_Click(i);
        });
    connect(list->header(), &QHeaderView::sectionClicked, this, &PatientSearchPanel::lvDatabase_ColumnClick);
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { lvDatabase_DblClick(); });
    if (m_controls.PopDBImages)
        connect(m_controls.PopDBImages, &QAction::triggered, this, &PatientSearchPanel::PopDBImages_Click);
    // The period box only ever holds one of its entries.
    m_controls.cboPeriod->setEditable(false);
}

// Anything other than a checked first button counts as studies mode, including no button checked
// at all.
PatientSearch::Mode PatientSearchPanel::mode() const
{
    return m_controls.optSearchBy[0]->isChecked() ? PatientSearch::Mode::Patients : PatientSearch::Mode::Studies;
}

// Upper and lower case do not matter. A key without a kind gives None, which
// lvDatabase_ColumnClick refuses to sort.
PatientSearchPanel::SortKind PatientSearchPanel::sortKindOfKey(const QString &key)
{
    const QString k = key.toUpper();
    if (k == QLatin1String("LASTNAME") || k == QLatin1String("FIRSTNAME"))
        return Text;
    if (k == QLatin1String("ID"))
        return Number;
    if (k == QLatin1String("STUDYDATE"))
        return Date;
    return None;
}

void PatientSearchPanel::cmdSearch_Click()
{
    QLineEdit *nameBox = m_controls.txtSearch[0];
    if (nameBox->text().isEmpty())
        nameBox->setText(QStringLiteral("*"));
    const PatientSearch::Mode searchMode = mode();
    QTreeWidget *list = m_controls.lvDatabase;
    PatientRows &rows = PatientFields();
    // In studies mode this caption is provisional; it is replaced below once rows have been found.
    list->headerItem()->setText(3, searchMode == PatientSearch::Mode::Patients ? rows.label(PatientRows::Birthdate)
                                                                                 : QStringLiteral("Exam.Date"));
    list->clear();
    // Painting stays off while the list is filled, so every path from here on must reach the call
    // that turns it on again.
    list->setUpdatesEnabled(false);
    QString error;
    QList<PatientSearch::Row> partial;
    const auto result = PatientSearch::Run(searchMode, nameBox->text(), m_controls.txtSearch[1]->text(),
                                           m_controls.cboPeriod->currentIndex(), QDate::currentDate(), &error, &partial);
    // After a failure the rows read up to that point are still shown, and the error is logged
    // further down.
    const QList<PatientSearch::Row> &found = result ? *result : partial;
    QList<QTreeWidgetItem *> items;
    for (const PatientSearch::Row &row : found) {
        auto *item = new SearchRowItem(QStringList{row.id, row.lastName, row.firstName, row.column4});
        item->setData(0, Qt::UserRole, row.tag);
        // Column 3 displays the date in the locale's form; the stored form is kept beside it
        // because the image query compares against the database value.
        item->setData(3, Qt::UserRole, row.storedDate);
        items << item;
    }
    list->addTopLevelItems(items);
    if (searchMode == PatientSearch::Mode::Studies && !items.isEmpty())
        list->headerItem()->setText(3, DbTitleText(QStringLiteral("StudyDate")));
    if (!result)
        LogError(-1, error, QStringLiteral("MainForm Database cmdSearch_click"));
    list->setUpdatesEnabled(true);
}

// Saves the mode at once, both in the settings object and in the settings store, and offers the
// period controls only for studies.
void PatientSearchPanel::optSearchBy_Click(int index)
{
    const bool patients = index == 0;
    Settings().SearchByPatient = patients ? 1 : 0;
    SaveSetting(QStringLiteral("PaxScan"), QStringLiteral("Query"), QStringLiteral("SearchByPatient"),
                patients ? QStringLiteral("1") : QStringLiteral("0"));
    m_controls.cboPeriod->setEnabled(!patients);
    m_controls.cboPeriod->setVisible(!patients);
    m_controls.lblPeriod->setVisible(!patients);
}

void PatientSearchPanel::lvDatabase_ColumnClick(int column)
{
    // The range is tested first because the column indexes kColumnKeys.
    if (column < 0 || column > 3 || sortKindOfKey(QString::fromLatin1(kColumnKeys[column])) == None)
        return;
    // Each sorting click reverses the list's one sort order, whichever column it names.
    m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortColumn = column;
    // Also makes this the tree's sort column, which SearchRowItem reads while comparing.
    // m_sortOrder starts as ascending and is reversed before use, so the first click sorts
    // descending and the second ascending, even on another column.
    m_controls.lvDatabase->sortItems(column, m_sortOrder);
    m_controls.lvDatabase->header()->setSortIndicatorShown(true);
    m_controls.lvDatabase->header()->setSortIndicator(column, m_sortOrder);
}

void PatientSearchPanel::lvDatabase_DblClick()
{
    QTreeWidgetItem *item = m_controls.lvDatabase->currentItem();
    // An item can be current without being selected, so both are checked.
    if (!item || !item->isSelected()) {
        LogError(91, QStringLiteral("No row is selected"), QStringLiteral("MainForm lvDatabase_DblClick"));
        return;
    }
    const PatientSearch::Mode searchMode = mode();
    // Takes the stored date from the item's hidden data, since the visible text of column 3 is
    // formatted for the locale.
    m_imageListQuery = PatientSearch::BuildImageList(searchMode, item->text(0), item->text(1), item->text(2),
                                                     item->data(3, Qt::UserRole).toString());
    ImagesForm *form = ImagesForm::instance(&m_form);
    form->setWindowTitle(item->text(1) + QStringLiteral(", ") + item->text(2) + QStringLiteral(" - ") + item->text(0));
    form->setImageListQuery(m_imageListQuery);
    // value(0) yields a null pointer when the toolbar has no actions, hence the test.
    if (QAction *x = m_form.tbXRay->actions().value(0))
        x->setEnabled(true);
    form->show();
    form->raise();
}

void PatientSearchPanel::PopDBImages_Click() { lvDatabase_DblClick(); }

// Expects the position in viewport coordinates, as itemAt and mapToGlobal do here.
void PatientSearchPanel::lvDatabase_MouseDown(Qt::MouseButton button, const QPoint &position)
{
    if (button != Qt::RightButton)
        return;
    QTreeWidgetItem *item = m_controls.lvDatabase->itemAt(position);
    if (!item)
        return;
    // The row under the mouse is selected before the menu opens, because the menu action works on
    // the current, selected row.
    m_controls.lvDatabase->setCurrentItem(item);
    item->setSelected(true);
    if (m_controls.PopDB)
        m_controls.PopDB->popup(m_controls.lvDatabase->viewport()->mapToGlobal(position));
}

bool PatientSearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_controls.lvDatabase->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            lvDatabase_MouseDown(mouse->button(), mouse->position().toPoint());
            // Returning true consumes the right press, so the tree does not handle it as well;
            // other events pass through.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
