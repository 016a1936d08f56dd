/*
 * Shows the images chosen for clean-up as a tree of patients, studies and images, with a preview
 * of the current image. The constructor builds the controls and starts a timer; its first tick,
 * once the dialog's event loop runs, reads the selection from CleanUpState and fills the tree in a
 * single pass. Each node carries a key whose first three letters tell its kind, and
 * qList_NodeClick gets the image's UID back from it. Layout is reckoned in twips and redone on
 * showing and on each resize.
 */
#include "localqueryform.h"
#include "cleanupselection.h"
#include "databasetexts.h"
#include "core/datetext.h"
#include "imagedatabase.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "platform/libstoreserver.h"
#include "platform/programfolder.h"
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QTreeWidget>
#include <climits>
#include <cmath>

namespace {

constexpr int kTwips = 15; // twips per pixel at 96 dpi
constexpr int kTreeLeft = 2280, kTreeTop = 240;
constexpr int kFontPoints = 14;

const QString kFillSource = QStringLiteral("LocalQueryForm Timer1_Timer");

// A patient as the rows of view_images tell it: the image's patient ID and the names of its
// patient row (null for an image without one). Names compare as the database compares them.
struct PatientOfRow
{
    // An image without a patient row still has an ID here, as this comes from the image's own
    // column.
    QString id;
    QVariant lastName, firstName;

    static PatientOfRow of(const QSqlQuery &q)
    {
        return {q.value(QStringLiteral("FKeyPatID1")).toString(), q.value(QStringLiteral("LastName")),
                q.value(QStringLiteral("FirstName"))};
    }
    // Null equals only null, so a missing name differs from an empty one, while "Müller" and
    // "MÜLLER" are the same. Checking isNull is needed because both null and empty turn into an
    // empty string.
    static bool sameText(const QVariant &a, const QVariant &b)
    {
        return a.isNull() == b.isNull() && a.toString().compare(b.toString(), Qt::CaseInsensitive) == 0;
    }
    bool operator==(const PatientOfRow &o) const
    {
        return id.compare(o.id, Qt::CaseInsensitive) == 0 && sameText(lastName, o.lastName) &&
               sameText(firstName, o.firstName);
    }
};

} // namespace

LocalQueryForm::LocalQueryForm(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("LocalQueryForm"));
    setWindowTitle(QStringLiteral("Review Images"));
    setSizeGripEnabled(true);
    if (owner)
        setWindowIcon(owner->windowIcon());

    PicPreview = new QLabel(this);
    PicPreview->setObjectName(QStringLiteral("PicPreview"));
    PicPreview->setFrameShape(QFrame::StyledPanel);
    PicPreview->setAlignment(Qt::AlignCenter);
    PicPreview->setGeometry(120 / kTwips, 240 / kTwips, 1935 / kTwips, 2055 / kTwips);
    qList = new QTreeWidget(this);
    qList->setObjectName(QStringLiteral("qList"));
    qList->setColumnCount(1);
    qList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    qList->setSelectionMode(QAbstractItemView::SingleSelection);
    qList->setGeometry(kTreeLeft / kTwips, kTreeTop / kTwips, 7500 / kTwips, 4800 / kTwips);
    vbProg = new QProgressBar(this);
    vbProg->setObjectName(QStringLiteral("vbProg"));
    vbProg->setTextVisible(false);
    vbProg->setRange(0, 1); // a range of 0..0 would show a busy bar
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->resize(1215 / kTwips, 375 / kTwips);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The timer can fire only when exec() runs the event loop, so the dialog is opened before the
    // long fill begins.
    Timer1->setInterval(10);
    resize(10500 / kTwips, 6600 / kTwips);

    connect(cmdClose, &QPushButton::clicked, this, &LocalQueryForm::cmdClose_Click);
    connect(Timer1, &QTimer::timeout, this, &LocalQueryForm::Timer1_Timer);
    // The current item changes by keyboard as well as by mouse, so arrow keys move the preview
    // too. It is null when the tree has no current item.
    connect(qList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        if (current)
            qList_NodeClick(current);
    });
    Form_Load();
    Timer1->start();
}

void LocalQueryForm::Form_Load()
{
    const DbTextBatch texts;
    setWindowTitle(DbComponentText(QStringLiteral("LocalQueryForm"), windowTitle()));
    cmdClose->setText(DbComponentText(QStringLiteral("cmdClose"), cmdClose->text()));

    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(kFontPoints);
    qList->setFont(font);

    // Emptied first so that the indexes returned below match the list. With all three icons they
    // are 0, 1, 2; if the first cannot be loaded they are -1, 0, 1.
    m_imageList.clear();
    m_patientIcon = GetIconIndex(100);
    m_studyIcon = GetIconIndex(101);
    m_imageIcon = GetIconIndex(102);
    qList->setIconSize(QSize(16, 16));

    QStringList headers;
    for (int n = 1; n <= 5; ++n)
        headers << DbComponentText(QStringLiteral("qList.Column%1").arg(n), QString());
    qList->setColumnCount(5);
    qList->setHeaderLabels(headers);
}

// Appends the icon and returns its position, or -1 when the file is missing or unreadable; addNode
// then leaves the node without an icon.
int LocalQueryForm::GetIconIndex(int number)
{
    const QPixmap pm(ProgramFolder::file(QStringLiteral("icons/%1.ico").arg(number)));
    if (pm.isNull())
        return -1;
    const QPixmap small = pm.size() == QSize(16, 16) ? pm : pm.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QIcon icon;
    icon.addPixmap(small, QIcon::Normal);
    // The same picture is set for the selected state, as Qt would otherwise derive a tinted one
    // for highlighted rows.
    icon.addPixmap(small, QIcon::Selected);
    m_imageList.append(icon);
    return int(m_imageList.size()) - 1;
}

void LocalQueryForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Form_Resize();
}

void LocalQueryForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

// Works from the outer size, frame included, which is known only once the window is shown; hence
// the call from showEvent too. At 700 by 440 pixels the tree gets 10500 - 2280 - 240 = 7980 twips,
// 532 px, in width and 6600 - 375 - 1200 = 5025, 335 px, in height, and each column 106 px.
void LocalQueryForm::Form_Resize()
{
    const QRect outer = frameGeometry();
    const int width = outer.width() * kTwips, height = outer.height() * kTwips;
    const int treeWidth = width - kTreeLeft - 240;
    const int treeHeight = height - cmdClose->height() * kTwips - 1200;
    if (treeWidth <= 0 || treeHeight <= 0)
        return; // too small a window: everything keeps its place
    qList->setGeometry(kTreeLeft / kTwips, kTreeTop / kTwips, treeWidth / kTwips, treeHeight / kTwips);
    cmdClose->move((width - cmdClose->width() * kTwips - 240) / kTwips, (kTreeTop + treeHeight + 225) / kTwips);
    const int columnWidth = int(std::lround(treeWidth / 5.0 / kTwips));
    for (int c = 0; c < 5; ++c)
        qList->setColumnWidth(c, columnWidth);
    // Centred over the tree at half its width. The bar was created after the tree, so it is
    // stacked above it.
    vbProg->setGeometry((kTreeLeft + treeWidth / 4) / kTwips, (kTreeTop + treeHeight / 2) / kTwips,
                        treeWidth / 2 / kTwips, vbProg->sizeHint().height());
}

// A null parent makes a top-level node. The tree owns the node either way. The row height is twice
// the font size, 28, and the width of 0 leaves the column widths to Form_Resize.
QTreeWidgetItem *LocalQueryForm::addNode(QTreeWidgetItem *parent, const QString &key, const QString &text, int iconIndex)
{
    auto *node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(qList);
    node->setText(ColumnTree, text);
    node->setData(ColumnTree, KeyRole, key);
    node->setSizeHint(ColumnTree, QSize(0, 2 * kFontPoints));
    if (iconIndex >= 0 && iconIndex < m_imageList.size())
        node->setIcon(ColumnTree, m_imageList.at(iconIndex));
    return node;
}

void LocalQueryForm::Timer1_Timer()
{
    // The timer repeats by nature; stopping it here makes the fill run once.
    Timer1->stop();
    cmdClose->setEnabled(false);
    const CleanUpStateData &state = CleanUpState();
    ImageDatabase &db = ImageDatabase::instance();
    std::optional<QSqlQuery> rows;
    // The steps sit in a lambda so that each early return still reaches the common end below,
    // which finishes the query, hides the bar and enables Close again.
    [&] {
        auto fail = [&db] { LogError(db.lastErrorNumber(), db.lastErrorText(), kFillSource); };
        if (!db.isOpen() && !db.open())
            return fail();
        if (!state.hasSelection)
            return; // no selection built yet: nothing to show
        auto counted = OpenImageDatabaseRecordset(state.CleanUpCountQuery.statement, state.CleanUpCountQuery.values);
        if (!counted)
            return fail();
        const qint64 total = counted->next() ? counted->value(0).toLongLong() : 0;
        counted->finish();
        // The bar counts in int, so a larger total is cut to INT_MAX.
        vbProg->setRange(0, int(qMin<qint64>(total, INT_MAX)));
        vbProg->setValue(0);

        rows = OpenImageDatabaseRecordset(state.CleanUpSelectQuery.statement, state.CleanUpSelectQuery.values);
        if (!rows)
            return fail();
        std::optional<PatientOfRow> previousPatient;
        QString previousDate;
        QTreeWidgetItem *patientNode = nullptr, *studyNode = nullptr;
        bool skipPatient = false;
        int patientNumber = 0;
        while (rows->next()) {
            const PatientOfRow patient = PatientOfRow::of(*rows);
            const QString studyDate = rows->value(QStringLiteral("StudyDate")).toString();
            bool newPatientNode = false;
            // A new patient starts wherever the row differs from the one before, so the rows of
            // one patient must come together or it would get several nodes. The count query runs
            // once per such change, and skipPatient holds its answer for the patient's remaining
            // rows.
            if (!previousPatient || !(*previousPatient == patient)) {
                const CleanUpQuery q = state.selection.patientCountQuery(patient.id, patient.lastName, patient.firstName);
                auto images = OpenImageDatabaseRecordset(q.statement, q.values);
                if (!images)
                    return fail();
                const qint64 imageCount = images->next() ? images->value(0).toLongLong() : 0;
                images->finish();
                skipPatient = imageCount == 0;
                if (!skipPatient) {
                    ++patientNumber;
                    patientNode = addNode(nullptr, QStringLiteral("PAT") + patient.id, patient.id, m_patientIcon);
                    patientNode->setText(PL_ON, patient.lastName.toString());
                    patientNode->setText(PL_PN, patient.firstName.toString());
                    patientNode->setText(PL_DOB, rows->value(QStringLiteral("Birthdate")).toString());
                    patientNode->setText(PL_IMAGES, QString::number(imageCount));
                    newPatientNode = true;
                }
            }
            if (!skipPatient) {
                // The date alone is not enough: for rows A/D1, A/D1, A/D2, B/D2 the last keeps its
                // date but needs a study under B. The result is two patients, the studies STDD1|1,
                // STDD2|1 and STDD2|2, and four images.
                if (newPatientNode || studyDate != previousDate) {
                    // Study keys tell the patient too: one date may appear under several patients.
                    studyNode = addNode(patientNode,
                                        QStringLiteral("STD%1|%2").arg(studyDate).arg(patientNumber),
                                        DateText::toDisplay(studyDate), m_studyIcon);
                }
                addNode(studyNode, QStringLiteral("IMG") + rows->value(QStringLiteral("InstanceUID")).toString(),
                        rows->value(QStringLiteral("ImageTime")).toString(), m_imageIcon);
            }
            // Kept for skipped rows as well; otherwise each row of a skipped patient would run the
            // count query again.
            previousPatient = patient;
            previousDate = studyDate;
            // Held at the maximum, as the table may have gained rows since the separate count was
            // taken.
            vbProg->setValue(qMin(vbProg->value() + 1, vbProg->maximum()));
        }
        // next() also ends the loop on a read error. That is logged, and the nodes built so far
        // stay in the tree.
        if (rows->lastError().isValid()) {
            db.setLastError(SqlErrorNumber(rows->lastError()), SqlErrorText(rows->lastError()));
            fail();
        }
    }();
    if (rows)
        rows->finish();
    CloseImageDatabase();
    vbProg->hide();
    cmdClose->setEnabled(true);
}

void LocalQueryForm::qList_NodeClick(QTreeWidgetItem *node)
{
    if (!node)
        return;
    const QString key = node->data(ColumnTree, KeyRole).toString();
    if (key.left(3).compare(QStringLiteral("IMG"), Qt::CaseInsensitive) != 0)
        return; // patients and studies leave the preview as it is
    const QString uid = key.mid(3);
    const QString path = ProgramFolder::withTrailingSlash(Settings().ImageStorageDir) + uid + QStringLiteral(".jpg");
    QPixmap pm;
    // The UID comes from the database and becomes part of a path, so it must pass
    // IsValidUidFileName before the disk is touched. A refused name, a missing file and an
    // unreadable picture all leave pm null and clear the preview.
    if (IsValidUidFileName(uid) && QFileInfo(path).isFile())
        pm.load(path);
    if (pm.isNull()) {
        PicPreview->clear();
        return;
    }
    PicPreview->setPixmap(pm.scaled(PicPreview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void LocalQueryForm::cmdClose_Click()
{
    close();
}

// Close, Escape and the window's close button all end here, so a dialog closed before its first
// tick does not start filling.
void LocalQueryForm::done(int result)
{
    Timer1->stop();
    QDialog::done(result);
}

// Blocks until the dialog is closed; the form lives on the stack, so each opening fills a fresh
// tree.
void OpenLocalQueryForm(QWidget *owner)
{
    LocalQueryForm form(owner);
    form.exec();
}
