/*
 * Fills a list with worklist patients and carries the chosen one into the current patient's
 * fields. The first showing leads to Form_Activate, which adds rows from a local GDT file and
 * then, when a DICOM source is configured, from a query on a worker thread; finishFilling sorts
 * the list, selects the first row and emits filled. m_generation ties answers to their query: done
 * and the destructor raise it, so late answers are dropped. Apply clears the old study before it
 * writes the new patient.
 */
#include "network/worklistform.h"
#include "acquisition/currentstudy.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "database/currentpatient.h"
#include "core/datetext.h"
#include "database/messageboxes.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomlogview.h"
#include "platform/liberror.h"
#include "platform/libworklistquery.h"
#include "platform/programfolder.h"
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

// What the worker hands to the window's thread: the answers when ok is true, otherwise the number
// and text of the error.
struct WorklistForm::QueryOutcome
{
    bool ok = false;
    LibDataSetList answers;
    qint32 number = 0;
    QString description;
};

namespace {

const char *kPositionKey = "WorklistForm";
const QString kLocalSource = QStringLiteral("WorklistForm WLQueryLocal");

// Design sizes (twips).
constexpr int kDesignWidth = 12000;
constexpr int kDesignHeight = 7000;
constexpr int kMargin = 120;
constexpr int kButtonWidth = 1350;
constexpr int kButtonHeight = 405;
constexpr int kButtonGap = 120;

// Layout sizes are kept in twips, 1/1440 inch each. At 96 dpi 15 twips make a pixel, so the design
// width of 12000 is 800 pixels.
int px(int twips) { return TwipsToPixels(twips); }
int tw(int pixels) { return int(PixelsToTwips(pixels)); }

// The index of a caption is its column number, so the order must follow the columns of
// WorklistRow.
const char *const kDesignHeaders[WorklistRow::ColumnCount] = {
    "Time", "Last Name", "First Name", "M.I.", "Date of Birth", "ID", "Sex", "Accession", "Bodypart",
    "Ref. Physician", "Inst. Name"};

// All three are needed; with one of them empty no query is started and the list gets local rows
// only.
bool dicomSourceConfigured()
{
    const ProgramSettings &s = Settings();
    return !s.WorklistRemoteAET.isEmpty() && !s.WorklistRemoteIP.isEmpty() && !s.WorklistRemotePort.isEmpty();
}

} // namespace

WorklistForm::WorklistForm(QWidget *owner, std::function<void()> clearStudy)
    : QDialog(owner), m_clearStudy(std::move(clearStudy))
{
    setObjectName(QStringLiteral("WorklistForm"));
    setWindowTitle(QStringLiteral("Worklist"));
    setModal(true);

    SSTab1 = new QTabWidget(this);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    auto *queryPage = new QWidget;
    auto *dicomPage = new QWidget;
    SSTab1->addTab(queryPage, QStringLiteral("Query"));
    SSTab1->addTab(dicomPage, QStringLiteral("DICOM"));

    lvWorklist = new QTreeWidget(queryPage);
    lvWorklist->setObjectName(QStringLiteral("lvWorklist"));
    lvWorklist->setRootIsDecorated(false);
    lvWorklist->setUniformRowHeights(true);
    lvWorklist->setAllColumnsShowFocus(true);
    lvWorklist->setSelectionMode(QAbstractItemView::SingleSelection);
    lvWorklist->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvWorklist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvWorklist->setSortingEnabled(false);
    lvWorklist->setColumnCount(WorklistRow::ColumnCount);
    QStringList headers;
    for (const char *h : kDesignHeaders)
        headers << QString::fromLatin1(h);
    lvWorklist->setHeaderLabels(headers);
    // Must follow setSortingEnabled(false), which also makes the header unclickable; without this
    // line sectionClicked would not arrive and the columns could not be sorted.
    lvWorklist->header()->setSectionsClickable(true);
    lvWorklist->header()->setStretchLastSection(false);
    connect(lvWorklist->header(), &QHeaderView::sectionClicked, this, &WorklistForm::lvWorklist_ColumnClick);
    connect(lvWorklist, &QTreeWidget::itemDoubleClicked, this, [this] { lvWorklist_DblClick(); });

    DicomLog1 = new DicomLogView(dicomPage);
    DicomLog1->setObjectName(QStringLiteral("DicomLog1"));

    Picture1 = new QWidget(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    cmdApply = new QPushButton(QStringLiteral("Apply"), Picture1);
    cmdApply->setObjectName(QStringLiteral("cmdApply"));
    cmdRefresh = new QPushButton(QStringLiteral("Refresh"), Picture1);
    cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), Picture1);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    int left = 0;
    for (QPushButton *b : {cmdApply, cmdRefresh, cmdCancel}) {
        // Push buttons in a QDialog are auto-default, so the one with the focus would take the
        // Enter key. With this off, Enter goes to Apply.
        b->setAutoDefault(false);
        b->setGeometry(px(left), 0, px(kButtonWidth), px(kButtonHeight));
        left += kButtonWidth + kButtonGap;
    }
    cmdApply->setDefault(true);
    // By now left is 3 * 1470 = 4410; without the gap after the last button the box is 4290 twips
    // wide.
    Picture1->resize(px(left - kButtonGap), px(kButtonHeight));
    connect(cmdApply, &QPushButton::clicked, this, &WorklistForm::cmdApply_Click);
    connect(cmdRefresh, &QPushButton::clicked, this, &WorklistForm::cmdRefresh_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &WorklistForm::cmdCancel_Click);

    SSTab1->move(px(kMargin), px(kMargin));
    lvWorklist->move(px(kMargin) / 2, px(kMargin) / 2);
    DicomLog1->move(px(kMargin) / 2, px(kMargin) / 2);
    resize(px(kDesignWidth), px(kDesignHeight));
    // Comes last because it lays out the widgets created above.
    Form_Load();
}

WorklistForm::~WorklistForm()
{
    // A query still under way finishes on its own; its answers are dropped.
    ++m_generation;
}

QString WorklistForm::LogFilePath() { return ProgramFolder::file(QStringLiteral("Logs/DICOMWorklist.log")); }

void WorklistForm::Form_Load()
{
    const WindowSettings ws = GetWindowSettings(QString::fromLatin1(kPositionKey));
    // A stored width or height of 0 counts as no stored position; the window then keeps its design
    // size and is centred on the primary screen.
    if (ws.Width != 0 && ws.Height != 0) {
        move(TwipsToPixels(ws.Left), TwipsToPixels(ws.Top));
        resize(TwipsToPixels(ws.Width), TwipsToPixels(ws.Height));
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // A hidden widget gets its resize event only when it is shown, so the layout is done directly
    // here.
    Form_Resize();
}

void WorklistForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_activatedOnce) {
        // Set before the timer fires, so that hiding and showing the window again does not start a
        // second filling.
        m_activatedOnce = true;
        // The filling runs once the window is on the screen.
        QTimer::singleShot(0, this, [this] {
            // The dialog may have been closed before the event loop got here; then no query is
            // started.
            if (isVisible())
                Form_Activate();
        });
    }
}

void WorklistForm::Form_Activate()
{
    if (m_queryRunning)
        return;
    m_activatedOnce = true;
    try {
        OpenLanguageDatabase();
        for (QPushButton *b : {cmdApply, cmdRefresh, cmdCancel})
            b->setText(GetComponentText(b->objectName()));
        // The language keys count columns from 1, the header from 0: Column_1 is the time at index
        // 0, and 4 is the middle initial at index 3.
        for (int column = 1; column <= WorklistRow::ColumnCount; ++column) {
            if (column == 4) // the middle initial keeps its design caption
                continue;
            lvWorklist->headerItem()->setText(column - 1,
                                              GetComponentText(QStringLiteral("lvWorklist.Column_%1").arg(column)));
        }
    } catch (const LanguageError &) {
        // Without the language texts the design captions stay.
    }
    CloseLanguageDatabase();

    // The wait cursor stays on while a query runs; finishFilling, queryFinished or done takes it
    // back.
    setCursor(Qt::WaitCursor);
    repaint();
    lvWorklist->clear();

    LibDicomLog &log = DicomLog1->Log();
    log.setLogLevel(63);
    log.MaxLogSize = 1000;
    if (Settings().WorklistDebug == 1)
        log.StartLog(LogFilePath());

    // Local rows go in at once; the answers of the query are appended to them later.
    if (Settings().LocalGDTWorklist != 0)
        WLQueryLocal();
    if (dicomSourceConfigured()) {
        WLQueryDicom(); // the filling ends when the answers are in
        return;
    }
    finishFilling();
}

void WorklistForm::WLQueryLocal()
{
    QVector<WorklistRow> rows;
    ReadGdtWorklist(ProgramFolder::file(QStringLiteral("gdt/worklist.dat")), rows, kLocalSource);
    for (const WorklistRow &row : rows)
        appendRow(row);
}

void WorklistForm::WLQueryDicom()
{
    const ProgramSettings &s = Settings();
    LibWorklistQuery query;
    query.Node = s.WorklistRemoteIP;
    query.Port = s.WorklistRemotePort;
    query.CalledAE = s.WorklistRemoteAET;
    query.CallingAE = s.WorklistLocalAET;
    query.Root = QStringLiteral("WORKLIST");
    // Settings and date are read here on the window's thread. The worker gets copies of query and
    // keys and touches neither the dialog nor its widgets.
    const WorklistQueryKeys keys{s.WorklistModality, s.WorklistLocalAET, s.WorklistStation, QDate::currentDate()};

    // Each query has its own number. If this one is 5 and done raises the count to 6, the finished
    // handler sees that they differ and only deletes the watcher.
    const int generation = ++m_generation;
    setQueryRunning(true);
    auto *watcher = new QFutureWatcher<QueryOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == m_generation)
            queryFinished(watcher);
    });
    watcher->setFuture(QtConcurrent::run([query, keys] {
        QueryOutcome outcome;
        // Errors are caught on the worker and carried as number and text, so queryFinished can
        // show them on the window's thread. -1 stands for a standard exception, which has no
        // number of its own.
        try {
            const LibDataSet identifier = BuildWorklistIdentifier(keys);
            outcome.answers = query.DoQuery(identifier);
            outcome.ok = true;
        } catch (const LibError &e) {
            outcome.number = e.number();
            outcome.description = e.description();
        } catch (const std::exception &e) {
            outcome.number = -1;
            outcome.description = QString::fromLocal8Bit(e.what());
        }
        return outcome;
    }));
}

// Success appends the answers and ends the filling. Failure shows the reason and closes the dialog
// as rejected, even when local rows are already listed.
void WorklistForm::queryFinished(QFutureWatcher<QueryOutcome> *watcher)
{
    QueryOutcome outcome = watcher->result();
    setQueryRunning(false);
    if (outcome.ok) {
        SaveData(outcome.answers);
        finishFilling();
        return;
    }
    unsetCursor();
    MsgBox(this, outcome.description + QStringLiteral("\r\n\r\n") + Messages()[22], MessageBoxes::Icon::Critical,
           MessageBoxes::Buttons::Ok, AppState().AppTitle);
    done(QDialog::Rejected);
}

void WorklistForm::SaveData(LibDataSetList &answers)
{
    // Painting is held back until the answers are in, so a long list is drawn once and not row by
    // row.
    lvWorklist->setUpdatesEnabled(false);
    for (const LibDataSet &answer : answers.items()) {
        try {
            appendRow(WorklistRowFromAnswer(answer));
        } catch (const LibError &) {
            // An answer that cannot be read adds no row; the others still do.
        }
    }
    lvWorklist->setUpdatesEnabled(true);
}

void WorklistForm::appendRow(const WorklistRow &row)
{
    auto *item = new QTreeWidgetItem(lvWorklist);
    for (int c = 0; c < WorklistRow::ColumnCount; ++c)
        item->setText(c, row.cells[size_t(c)]);
    // The date is kept beside the shown text, so RowAt gets it back without parsing the cell. A
    // row without a valid date stores nothing and reads back an invalid one.
    if (row.birthDate.isValid())
        item->setData(WorklistRow::Birthdate, Qt::UserRole, row.birthDate);
}

void WorklistForm::finishFilling()
{
    // The count covers both sources, so the message appears only when neither of them gave a row.
    if (lvWorklist->topLevelItemCount() == 0) {
        unsetCursor();
        MsgBox(this, Messages()[21], MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok,
               AppState().AppTitle);
    } else {
        // Sorting must come before the selection, since it decides which row is topLevelItem(0).
        // Column 0 is the time.
        lvWorklist_ColumnClick(0);
        QTreeWidgetItem *first = lvWorklist->topLevelItem(0);
        lvWorklist->setCurrentItem(first);
        first->setSelected(true);
    }
    AutoSizeListViewColumns(lvWorklist, -2);
    unsetCursor();
    emit filled();
}

void WorklistForm::setQueryRunning(bool running)
{
    m_queryRunning = running;
    // Cancel is left enabled, so the user can leave while a query is still running.
    cmdApply->setEnabled(!running);
    cmdRefresh->setEnabled(!running);
}

int WorklistForm::RowCount() const { return lvWorklist->topLevelItemCount(); }

WorklistRow WorklistForm::RowAt(int index) const
{
    WorklistRow row;
    const QTreeWidgetItem *item = lvWorklist->topLevelItem(index);
    if (!item)
        return row;
    for (int c = 0; c < WorklistRow::ColumnCount; ++c)
        row.cells[size_t(c)] = item->text(c);
    row.birthDate = item->data(WorklistRow::Birthdate, Qt::UserRole).toDate();
    return row;
}

void WorklistForm::cmdApply_Click()
{
    if (m_queryRunning || lvWorklist->topLevelItemCount() == 0)
        return;
    // A selected row goes before the current item, which can be a row that is not selected.
    QTreeWidgetItem *item = lvWorklist->selectedItems().value(0, lvWorklist->currentItem());
    if (!item)
        return;
    // Copied before anything is cleared, so the steps below no longer depend on the list.
    const WorklistRow row = RowAt(lvWorklist->indexOfTopLevelItem(item));

    // The previous patient's study and fields are cleared before the new values are written; the
    // order must not be reversed.
    if (m_clearStudy)
        m_clearStudy();
    ClearTextFields();
    CurrentStudy().clearStudy();

    const auto &c = row.cells;
    PatientRows &rows = PatientFields();
    rows.setText(PatientRows::PatientID, c[WorklistRow::PatientID]);
    rows.setText(PatientRows::LastName, c[WorklistRow::LastName]);
    rows.setText(PatientRows::FirstName, c[WorklistRow::FirstName]);
    // A date goes in in the program's own form, which the image creation reads back.
    rows.setText(PatientRows::Birthdate,
                 row.birthDate.isValid() ? DateText::toShortDate(row.birthDate) : c[WorklistRow::Birthdate]);
    rows.setText(PatientRows::Sex, c[WorklistRow::Sex]);
    rows.setText(PatientRows::Accessionnumber, c[WorklistRow::Accession]);
    rows.setText(PatientRows::Bodypart,
                 c[WorklistRow::Bodypart].isEmpty() ? QStringLiteral("Unknown") : c[WorklistRow::Bodypart]);

    CurrentPatient().setXrayReady();
    AddPatient2Database();
    // Apply and Cancel save the position themselves. done does not, so a dialog closed by a failed
    // query leaves the stored position as it was.
    saveWindowPosition();
    done(QDialog::Accepted);
}

void WorklistForm::cmdCancel_Click()
{
    saveWindowPosition();
    done(QDialog::Rejected);
}

void WorklistForm::lvWorklist_ColumnClick(int column)
{
    // The sort reverses the order it was last given: from "descending" it sorts ascending.
    lvWorklist->setProperty("ListSortOrder", int(Qt::DescendingOrder));
    // With the property reset on each click, a second click on the same column sorts ascending
    // again.
    SortListView(qint16(column), lvWorklist, SortText);
}

void WorklistForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

void WorklistForm::Form_Resize()
{
    if (!SSTab1)
        return;
    const QRect frame = frameGeometry();
    const int width = tw(frame.width());
    const int height = tw(frame.height());
    // A frame 12000 twips wide gives a tab control of about 11625 and a list of about 11275. At
    // 520 or less the widths stay as they are.
    if (width > 520) {
        SSTab1->resize(px(width - 375), SSTab1->height());
        lvWorklist->resize(px(tw(SSTab1->width()) - 350), lvWorklist->height());
        DicomLog1->resize(lvWorklist->width(), DicomLog1->height());
    }
    // The same for the height: 7000 gives about 5770 for the tab control and 5170 for the list,
    // which leaves room for the buttons below.
    if (height > 1420) {
        SSTab1->resize(SSTab1->width(), px(height - 1230));
        lvWorklist->resize(lvWorklist->width(), px(tw(SSTab1->height()) - 600));
        DicomLog1->resize(DicomLog1->width(), lvWorklist->height());
    }
    // right() and bottom() of a QRect lie one pixel inside the edge, hence the + 1. The button box
    // ends flush with the tab control; in a window too narrow for that it keeps its horizontal
    // place.
    const int boxLeft = SSTab1->geometry().right() + 1 - Picture1->width();
    if (boxLeft > lvWorklist->x())
        Picture1->move(boxLeft, Picture1->y());
    Picture1->move(Picture1->x(), SSTab1->geometry().bottom() + 1 + px(105));
}

void WorklistForm::Form_QueryUnload()
{
    DicomLog1->Log().StopLog();
}

// Apply, Cancel and a failed query all end here, so the query state, the cursor and the log are
// put back in one place.
void WorklistForm::done(int result)
{
    // Answers of a query still under way are no longer wanted.
    ++m_generation;
    setQueryRunning(false);
    unsetCursor();
    Form_QueryUnload();
    DicomLog1->Log().setLogLevel(0);
    QDialog::done(result);
}

void WorklistForm::saveWindowPosition()
{
    // x() and y() include the window frame while width() and height() do not; move and resize in
    // Form_Load take them in the same sense.
    SaveWindowSettings(QString::fromLatin1(kPositionKey), qint32(PixelsToTwips(x())), qint32(PixelsToTwips(y())),
                       qint32(PixelsToTwips(width())), qint32(PixelsToTwips(height())));
}

// exec returns only after the dialog has closed, so the dialog can live on the stack and the
// lambda can hold form by reference.
void ShowWorklistForm(MainWindow &form)
{
    WorklistForm dialog(&form, [&form] {
        if (form.Strip)
            form.Strip->clearStudy();
    });
    dialog.exec();
}
