/*
 * Lists the stored images of a query in a table, previews the current row, opens the selected rows
 * in the current StudyStrip and deletes them with their files. setImageListQuery keeps the query
 * and fillList runs it; each row carries its InstanceUID in a hidden column, and opening, preview
 * and deletion build their file names from that text. Key presses come in through the table's
 * event filter or keyPressEvent and meet in Form_KeyDown. Positions are saved and laid out in
 * twips, 15 to a pixel.
 */
#include "imagesform.h"
#include "databasetexts.h"
#include "imagedatabase.h"
#include "messageboxes.h"
#include "storedimages.h"
#include "studystrip.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "core/settings.h"
#include "platform/filemove.h"
#include "platform/programfolder.h"
#include "platform/programicons.h"
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSqlError>
#include <QTableWidget>

namespace {

// QPointer turns null by itself when the window is destroyed, so instance() then builds a new
// window instead of returning a dangling pointer.
QPointer<ImagesForm> g_form;

constexpr int kTwips = 15; // twips per pixel at 96 dpi

// iList: icon 0 not archived, icon 1 archived; the program's own marks, else drawn here.
QIcon archivedIcon(bool archived)
{
    const QIcon shipped = ProgramIcons::icon(archived ? QStringLiteral("archived") : QStringLiteral("notarchived"));
    if (!shipped.isNull())
        return shipped;
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (archived) {
        p.setPen(QPen(QColor(0, 160, 0), 2.5));
        p.drawLine(QPointF(3, 8.5), QPointF(6.5, 12));
        p.drawLine(QPointF(6.5, 12), QPointF(13, 4));
    } else {
        p.setPen(QPen(QColor(150, 150, 150), 1.5));
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    }
    return QIcon(pm);
}

} // namespace

ImagesForm::ImagesForm(QWidget *owner) : QWidget(owner, Qt::Window)
{
    // Closing destroys the object, so a pointer from instance() must not be kept past a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ImagesForm"));
    setWindowTitle(QStringLiteral("Images"));
    if (owner)
        setWindowIcon(owner->windowIcon());
    PicPreview = new QLabel(this);
    PicPreview->setObjectName(QStringLiteral("PicPreview"));
    PicPreview->setFrameShape(QFrame::StyledPanel);
    PicPreview->setAlignment(Qt::AlignCenter);
    PicPreview->setScaledContents(false);
    lvImgList = new QTableWidget(0, 5, this);
    lvImgList->setObjectName(QStringLiteral("lvImgList"));
    cmdOpen = new QPushButton(QStringLiteral("Open"), this);
    cmdOpen->setObjectName(QStringLiteral("cmdOpen"));
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    // Design positions in twips.
    PicPreview->setGeometry(120 / kTwips, 120 / kTwips, 1935 / kTwips, 2055 / kTwips);
    lvImgList->setGeometry(2160 / kTwips, 120 / kTwips, 6495 / kTwips, 3495 / kTwips);
    cmdOpen->setGeometry(6120 / kTwips, 3720 / kTwips, 1215 / kTwips, 375 / kTwips);
    cmdClose->setGeometry(7560 / kTwips, 3720 / kTwips, 1215 / kTwips, 375 / kTwips);
    resize(9000 / kTwips, 4600 / kTwips);

    // The table handles Ctrl+A itself and would take the key before the window sees it; the filter
    // lets eventFilter have it first.
    lvImgList->installEventFilter(this);
    connect(cmdOpen, &QPushButton::clicked, this, &ImagesForm::cmdOpen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &ImagesForm::cmdClose_Click);
    connect(lvImgList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { lvImgList_DblClick(row); });
    connect(lvImgList, &QTableWidget::currentCellChanged, this, [this] { lvImgList_SelectionChange(); });
    Form_Load();
}

// The owner counts only in the call that creates the window; later calls return the existing one
// whatever owner they pass.
ImagesForm *ImagesForm::instance(QWidget *owner)
{
    if (!g_form)
        g_form = new ImagesForm(owner);
    return g_form;
}

ImagesForm *ImagesForm::existing() { return g_form; }

void ImagesForm::Form_Load()
{
    const WindowSettings ws = GetWindowSettings(QStringLiteral("ImageListForm"));
    // A zero width or height means there is no usable saved geometry: the window keeps its design
    // size and goes to the top left corner. Otherwise the saved twips become pixels, for example
    // 9000 / 15 = 600.
    if (ws.Width != 0 && ws.Height != 0)
        setGeometry(ws.Left / kTwips, ws.Top / kTwips, ws.Width / kTwips, ws.Height / kTwips);
    else
        move(0, 0);
    cmdClose->setText(DbComponentText(QStringLiteral("cmdClose"), cmdClose->text()));
    cmdOpen->setText(DbComponentText(QStringLiteral("cmdOpen"), cmdOpen->text()));

    lvImgList->setFont(QFont(QStringLiteral("Tahoma"), 14));
    lvImgList->verticalHeader()->setDefaultSectionSize(28);
    lvImgList->verticalHeader()->hide();
    lvImgList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvImgList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvImgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvImgList->setWordWrap(false);
    lvImgList->setTextElideMode(Qt::ElideRight);
    lvImgList->setHorizontalHeaderLabels({
        DbComponentText(QStringLiteral("lvImgList.Column_1"), QStringLiteral("#")),
        DbComponentText(QStringLiteral("lvImgList.Column_2"), QStringLiteral("Date")),
        DbComponentText(QStringLiteral("lvImgList.Column_3"), QStringLiteral("Body part")),
        DbComponentText(QStringLiteral("lvImgList.Column_4"), QStringLiteral("Archived")),
        QStringLiteral("InstanceUID")});
    for (int c = 0; c < 5; ++c)
        lvImgList->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lvImgList->setColumnHidden(Column1, true);
    // Hidden but needed: openRow, the preview and deleteSelected read the UID from this column's
    // text.
    lvImgList->setColumnHidden(Column5, true);
    lvImgList->horizontalHeader()->setStretchLastSection(false);
}

void ImagesForm::setImageListQuery(const PatientSearch::Query &query)
{
    m_query = query;
    fillList();
}

// The old rows and the preview go first, so a failure below leaves an empty list and not the
// images of an earlier query. The columns are read by position, so the query must give UID, date,
// time, body part and archived mark in that order.
void ImagesForm::fillList()
{
    lvImgList->setRowCount(0);
    PicPreview->clear();
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.open()) {
        LogError(db.lastErrorNumber(), db.lastErrorText(), QStringLiteral("ImagesForm Form_Load"));
        return;
    }
    auto result = OpenImageDatabaseRecordset(m_query.statement, m_query.values);
    if (!result) {
        LogError(db.lastErrorNumber(), db.lastErrorText(), QStringLiteral("ImagesForm Form_Load"));
        return;
    }
    const QIcon icons[2] = {archivedIcon(false), archivedIcon(true)};
    while (result->next()) {
        const int row = lvImgList->rowCount();
        lvImgList->insertRow(row);
        // Creates the item, hands it to the table, which then owns it, and returns it so that the
        // caller can still add an icon.
        auto cell = [&](int column, const QString &text) {
            auto *item = new QTableWidgetItem(text);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            lvImgList->setItem(row, column, item);
            return item;
        };
        cell(Column1, QString::number(row + 1));
        cell(Column2, result->value(1).toString() + QStringLiteral(" - ") + result->value(2).toString());
        cell(Column3, result->value(3).toString());
        // Any nonzero number counts as archived: 1 and -1 both give 1, while 0, null or text that
        // is no number gives 0. The result also picks the icon from the array of two.
        const int archived = qAbs(result->value(4).toInt()) ? 1 : 0;
        cell(Column4, QString())->setIcon(icons[archived]);
        lvImgList->item(row, Column4)->setData(Qt::UserRole, archived);
        cell(Column5, result->value(0).toString());
        lvImgList->resizeRowToContents(row);
    }
    // Widths are fitted once after the last row, since they depend on the widest text of the whole
    // column.
    for (int c = Column1; c <= Column4; ++c)
        lvImgList->resizeColumnToContents(c);
    db.close();
}

QString ImagesForm::storedImagePath(const QString &uid) const
{
    return ProgramFolder::withTrailingSlash(Settings().ImageStorageDir) + uid + QStringLiteral(".dcm");
}

QString ImagesForm::exportImagePath(const QString &uid) const
{
    return ProgramFolder::file(QStringLiteral("Export/") + uid + QStringLiteral(".dcm"));
}

// Looks for the file in the image storage directory first and then in Export. A file found only in
// Export is moved back into the store and opened from there; if the move fails, it is opened where
// it lies. When neither exists, the store path is passed on all the same.
void ImagesForm::openRow(int row, const QString &logSource)
{
    const QTableWidgetItem *uidItem = lvImgList->item(row, Column5);
    if (!uidItem)
        return;
    const QString uid = uidItem->text();
    QString path = storedImagePath(uid);
    if (!QFileInfo::exists(path)) {
        const QString exported = exportImagePath(uid);
        QString error;
        // The move is tried only when the exported file exists, and Existing::Keep is passed so
        // that a file which has meanwhile appeared in the store is not to be replaced.
        if (QFileInfo::exists(exported) && !FileMove::move(exported, path, FileMove::Existing::Keep, &error)) {
            LogError(-1, QStringLiteral("Cannot move ") + exported + QStringLiteral(" to ") + path + QStringLiteral(": ") + error, logSource);
            path = exported;
        }
    }
    if (StudyStrip *strip = StudyStrip::current())
        strip->CreateThumbnailImage(path);
}

void ImagesForm::cmdOpen_Click()
{
    // Disabled for the whole run, so that a second click cannot start another opening before this
    // one ends.
    cmdOpen->setEnabled(false);
    QList<int> rows;
    for (const QModelIndex &index : lvImgList->selectionModel()->selectedRows())
        rows << index.row();
    // selectedRows() promises no order, so the rows are sorted to open from top to bottom: a
    // selection made as 4, 1, 2 opens as 1, 2, 4.
    std::sort(rows.begin(), rows.end());
    StudyStrip *strip = StudyStrip::current();
    const bool multi = rows.size() > 1;
    // The strip is told only when more than one row is opened. The flag must be cleared after the
    // loop under the same condition, or the strip would stay in that state.
    if (multi && strip)
        strip->setMultiOpenInProgress(true);
    for (int row : rows)
        openRow(row, QStringLiteral("ImagesFrom cmdOpen_Click"));
    if (multi && strip)
        strip->setMultiOpenInProgress(false);
    cmdOpen->setEnabled(true);
}

void ImagesForm::lvImgList_DblClick(int row)
{
    if (row >= 0 && row < lvImgList->rowCount())
        openRow(row, QStringLiteral("ImagesFrom lvImgList_DblClick"));
}

void ImagesForm::lvImgList_SelectionChange()
{
    // The preview follows the current row, not the selection, so with several rows selected it
    // shows the one last moved to. The row is -1 when the list has been emptied.
    const int row = lvImgList->currentRow();
    if (row < 0)
        return;
    const QTableWidgetItem *uidItem = lvImgList->item(row, Column5);
    if (!uidItem)
        return;
    const QString jpg = ProgramFolder::withTrailingSlash(Settings().ImageStorageDir) + uidItem->text() + QStringLiteral(".jpg");
    QPixmap pm;
    // A missing picture and one that cannot be loaded both clear the label, so the preview of
    // another image does not stay beside this row.
    if (QFileInfo::exists(jpg) && pm.load(jpg))
        PicPreview->setPixmap(pm.scaled(PicPreview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        PicPreview->clear();
}

void ImagesForm::cmdClose_Click()
{
    // geometry() leaves out the window frame, as setGeometry in Form_Load does, so the window does
    // not creep by the frame's size each time. Pixels times 15 divide back without remainder.
    const QRect g = geometry();
    SaveWindowSettings(QStringLiteral("ImageListForm"), g.left() * kTwips, g.top() * kTwips, g.width() * kTwips,
                       g.height() * kTwips);
    close();
}

void ImagesForm::Form_KeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_A && (modifiers & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        lvImgList->selectAll();
        lvImgList->setFocus();
    } else if (key == Qt::Key_Delete && !lvImgList->selectionModel()->selectedRows().isEmpty()) {
        // Without a selected row, Delete does nothing and asks nothing; otherwise files and rows
        // go only after a Yes.
        if (MsgBox(this, DbMessage(43), MessageBoxes::Icon::Question, MessageBoxes::Buttons::YesNo) ==
            MessageBoxes::Answer::Yes)
            deleteSelected();
    }
}

// Deletes each selected image by its UID and removes its table row only on success, so the images
// that could not be deleted stay listed. One failure does not stop the others; they are gathered
// for a single message at the end.
void ImagesForm::deleteSelected()
{
    const QString source = QStringLiteral("ImagesForm lvImgList_KeyDown");
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.open()) {
        // Without the database no row can go, so no file goes either.
        LogError(db.lastErrorNumber(), db.lastErrorText(), source);
        MsgBox(this, QStringLiteral("Error #%1: %2").arg(db.lastErrorNumber()).arg(db.lastErrorText()),
               MessageBoxes::Icon::Critical);
        return;
    }
    QList<int> rows;
    for (const QModelIndex &index : lvImgList->selectionModel()->selectedRows())
        rows << index.row();
    // Removing a row shifts those below it. With rows 2, 5 and 7, taking 7 first leaves 2 and 5
    // valid; from the top, 5 would already point at the former 6.
    std::sort(rows.begin(), rows.end(), std::greater<int>()); // remove from the bottom up
    QStringList failures;
    for (int row : rows) {
        const QString uid = lvImgList->item(row, Column5) ? lvImgList->item(row, Column5)->text() : QString();
        if (uid.isEmpty())
            continue;
        if (StudyStrip *strip = StudyStrip::current()) {
            // The strip's entries are looked up by file name, and 0 means that the image is not
            // open there. An open image leaves the strip before its file is deleted.
            if (const int entry = strip->findEntryByFileName(uid + QStringLiteral(".dcm"))) {
                strip->setClickedPreviewIndex(entry);
                strip->PreviewPopupDelete_Click();
            }
        }
        // The rows and the files go together: whichever step fails, the image stays whole.
        StoredImages::Error error;
        const bool deleted = StoredImages::deleteImage(uid, Settings().ImageStorageDir, &error, StoredImages::ReadOnlyFiles::Delete);
        // Logged apart from the result, because a text may be set even when the deletion counts as
        // done.
        if (!error.text.isEmpty())
            LogError(error.number, error.text, source);
        if (!deleted) {
            failures << uid + QStringLiteral(": ") + error.text;
            continue;
        }
        lvImgList->removeRow(row);
    }
    db.close();
    if (!failures.isEmpty())
        MsgBox(this, QStringLiteral("Error #-1: ") + failures.join(QLatin1Char('\n')), MessageBoxes::Icon::Critical);
}

bool ImagesForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lvImgList && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Returning true keeps the key from the table, which would otherwise act on it a second
        // time.
        if ((key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) || key->key() == Qt::Key_Delete) {
            Form_KeyDown(key->key(), key->modifiers());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ImagesForm::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) || event->key() == Qt::Key_Delete) {
        Form_KeyDown(event->key(), event->modifiers());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImagesForm::resizeEvent(QResizeEvent *event)
{
    // Traced for a window of 600 by 306 pixels, or 9000 by 4590 twips, with the grid at 2160, 120:
    // the grid becomes 9000 - 2160 - 375 = 6465 wide (431 px) and 4590 - 1230 = 3360 high (224
    // px). Below the two thresholds the grid keeps its size in that direction.
    QWidget::resizeEvent(event);
    // Layout in twips, as designed.
    const int w = width() * kTwips, h = height() * kTwips;
    QRect grid(lvImgList->x() * kTwips, lvImgList->y() * kTwips, lvImgList->width() * kTwips, lvImgList->height() * kTwips);
    if (w > 520)
        grid.setWidth(w - grid.left() - 375);
    if (h > 1420)
        grid.setHeight(h - 1230);
    lvImgList->setGeometry(grid.left() / kTwips, grid.top() / kTwips, grid.width() / kTwips, grid.height() / kTwips);
    const int closeWidth = cmdClose->width() * kTwips;
    const int x = grid.left() + grid.width() - closeWidth;
    // Close lines up with the grid's right edge and Open stands 335 twips to its left. When the
    // grid is no wider than the Close button, both keep their horizontal place and only follow the
    // grid's lower edge.
    if (grid.left() < x) {
        cmdClose->move(x / kTwips, cmdClose->y());
        cmdOpen->move((x - closeWidth - 335) / kTwips, cmdOpen->y());
    }
    const int top = grid.top() + grid.height() + 105;
    cmdClose->move(cmdClose->x(), top / kTwips);
    cmdOpen->move(cmdOpen->x(), top / kTwips);
}
