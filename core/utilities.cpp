/*
 * Sorts and sizes list views, answers locale questions, moves and copies files, and starts, finds
 * and ends helper programs. Sorting runs from SortListView through CompareListCells to the cell
 * parsers, which return nothing for a text that is no value, so that the comparison can fall back
 * to text. The process functions share one list, filled only by StartProgram and kept to the end
 * of the run; the id it returns is what IsProcessAlive and EndProcess look up.
 */
#include "utilities.h"
#include "appstate.h"
#include "errorlog.h"
#include "datetext.h"
#include "platform/filemove.h"
#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <QHeaderView>
#include <QLocale>
#include <QProcess>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// ---- sorting ----------------------------------------------------------------------------------

namespace {

// The user's locale is tried before the C locale, so under a German locale "1.500" is 1500, while
// "1.5", no valid grouping there, still reads as 1.5.
std::optional<double> cellNumber(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    double d = QLocale().toDouble(t, &ok);
    if (!ok)
        d = QLocale::c().toDouble(t, &ok);
    // NaN would compare false with everything and break the strict order that the sort requires.
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// Turns a date into days since 30 December 1899, with the time of day as the fraction: 1 January
// 2000 at 18:00 becomes 36526.75. Dates with and without a time therefore compare on one scale.
std::optional<double> cellDate(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    static const QDate epoch(1899, 12, 30);
    auto dayNumber = [](const QDate &d, const QTime &time) {
        return double(epoch.daysTo(d)) + (time.isValid() ? time.msecsSinceStartOfDay() / 86400000.0 : 0.0);
    };
    if (const auto d = DateText::parse(t))
        return dayNumber(*d, QTime());
    // A date followed by a time of day.
    const int blank = t.indexOf(' ');
    if (blank > 0) {
        const auto d = DateText::parse(t.left(blank));
        const QString rest = t.mid(blank + 1).trimmed();
        QTime time = QLocale().toTime(rest, QLocale::ShortFormat);
        if (!time.isValid())
            time = QLocale().toTime(rest, QLocale::LongFormat);
        if (!time.isValid())
            time = QTime::fromString(rest, Qt::ISODate);
        if (d && time.isValid())
            return dayNumber(*d, time);
    }
    return std::nullopt;
}

// A tie in the collator is broken by plain character order, so 0 is returned only for texts that
// differ at most in case.
int compareText(const QString &a, const QString &b)
{
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int r = collator.compare(a, b);
    return r != 0 ? r : a.compare(b, Qt::CaseInsensitive);
}

QString cellText(QTreeWidgetItem *item, int column) { return item->text(column); }

} // namespace

int CompareListCells(const QString &a, const QString &b, qint32 sortType)
{
    // Two values compare by size, and two texts fall through to compareText. In a mixed pair only
    // the text's place relative to "0" counts: "" comes before 5 and "abc" after it, whatever the
    // number is.
    if (sortType == SortNumber || sortType == SortDate) {
        const auto va = sortType == SortNumber ? cellNumber(a) : cellDate(a);
        const auto vb = sortType == SortNumber ? cellNumber(b) : cellDate(b);
        if (va && vb)
            return *va < *vb ? -1 : *va > *vb ? 1 : 0;
        // A text against a value: below the values when it sorts below "0", above otherwise.
        if (va)
            return compareText(b, QStringLiteral("0")) < 0 ? 1 : -1;
        if (vb)
            return compareText(a, QStringLiteral("0")) < 0 ? -1 : 1;
    }
    return compareText(a, b);
}

// The direction is kept in a property of the list, not per column, so choosing another column
// reverses it too. An unset property reads as 0, which is ascending, so the first sort of a list
// is descending.
void SortListView(qint16 column, QTreeWidget *list, qint32 sortType)
{
    if (!list || column < 0 || column >= list->columnCount())
        return;
    const Qt::SortOrder previous = Qt::SortOrder(list->property("ListSortOrder").toInt());
    const Qt::SortOrder order = previous == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    list->setProperty("ListSortOrder", int(order));
    list->setProperty("ListSortKey", int(column));

    list->setUpdatesEnabled(false);
    // The list's own sort would order by text again: the order made here stands instead.
    list->setSortingEnabled(false);
    // Selection and current item belong to the view and are lost when the items are taken out, so
    // both are noted here and restored after the refill.
    QTreeWidgetItem *current = list->currentItem();
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    std::vector<QTreeWidgetItem *> items;
    items.reserve(size_t(list->topLevelItemCount()));
    while (list->topLevelItemCount() > 0)
        items.push_back(list->takeTopLevelItem(0));
    // Rows with equal cells keep their previous relative order, in both directions, because the
    // comparison is strict and the sort stable.
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem *x, QTreeWidgetItem *y) {
        const int r = CompareListCells(cellText(x, column), cellText(y, column), sortType);
        return order == Qt::AscendingOrder ? r < 0 : r > 0;
    });
    for (QTreeWidgetItem *item : items)
        list->addTopLevelItem(item);
    for (QTreeWidgetItem *item : selected)
        item->setSelected(true);
    // NoUpdate keeps the selection just restored; a plain setCurrentItem would change it.
    if (current)
        list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    list->header()->setSortIndicatorShown(true);
    list->header()->setSortIndicator(column, order);
    list->setUpdatesEnabled(true);
}

void AutoSizeListViewColumn(QTreeWidget *list, qint32 column, qint32 mode)
{
    if (!list || column < 1 || column > list->columnCount())
        return;
    const int c = column - 1;
    // Measures the top-level rows only. Column 0 also needs room for the indentation when the root
    // is decorated.
    auto contentsWidth = [list, c] {
        int width = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QModelIndex index = list->model()->index(i, c);
            width = std::max(width, list->sizeHintForIndex(index).width());
        }
        if (c == 0 && list->rootIsDecorated())
            width += list->indentation();
        return width;
    };
    // Modes below -2 match no branch and leave the width alone.
    if (mode == -1) {
        list->setColumnWidth(c, contentsWidth());
    } else if (mode == -2) {
        const int header = list->header()->isHidden() ? 0 : list->header()->sectionSizeHint(c);
        list->setColumnWidth(c, std::max(contentsWidth(), header));
    } else if (mode >= 0) {
        list->setColumnWidth(c, mode);
    }
}

void AutoSizeListViewColumns(QTreeWidget *list, qint32 mode)
{
    if (!list)
        return;
    for (int c = 1; c <= list->columnCount(); ++c)
        AutoSizeListViewColumn(list, c, mode);
}

// ---- locale -----------------------------------------------------------------------------------

QString GetDecimalSeparator() { return QLocale().toString(1.5).mid(1, 1); }

QString GetUserLocaleString(qint32 item, bool *ok)
{
    const QLocale locale;
    QString text;
    bool known = true;
    switch (item) {
    case 14: text = locale.decimalPoint(); break;
    case 15: text = locale.groupSeparator(); break;
    // The date separator is the first non-letter of the short format: "dd.MM.yyyy" gives ".".
    case 29: {
        const QString format = locale.dateFormat(QLocale::ShortFormat);
        for (const QChar ch : format)
            if (!ch.isLetter()) { text = ch; break; }
        break;
    }
    case 30: text = QStringLiteral(":"); break;
    case 31: text = locale.dateFormat(QLocale::ShortFormat); break;
    default: known = false; break;
    }
    if (ok)
        *ok = known;
    return text.left(9);
}

void SetWindowOpacity(QWidget *window, int opacity)
{
    if (!window)
        return;
    // Negative values are raised to 0; 51, for example, gives 51 / 255 = 0.2.
    window->setWindowOpacity(opacity >= 255 ? 1.0 : std::max(0, opacity) / 255.0);
}

// ---- moving the working copy ------------------------------------------------------------------

bool MoveFile(const QString &sourceArg, const QString &targetArg)
{
    const QString source = sourceArg; // the arguments may be the pending-move texts themselves
    const QString target = targetArg;
    bool moved = true;
    // A source that is empty or no regular file counts as nothing to do: the result stays true and
    // the pending move is still cleared.
    if (!source.isEmpty() && QFileInfo(source).isFile()) {
        QString error;
        moved = FileMove::move(source, target, FileMove::Existing::Replace, &error);
        // An error text is logged even when the move succeeded. Code 76 is used only for a failed
        // move whose target folder does not exist.
        if (!error.isEmpty())
            LogError(moved ? 75 : (QFileInfo(target).absoluteDir().exists() ? 75 : 76), error, "Global MoveFile");
    }
    AppState().PendingMoveSource.clear();
    AppState().PendingMoveTarget.clear();
    return moved;
}

QString BrowseFolder(const QString &title)
{
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, QString(),
                                             QFileDialog::ShowDirsOnly);
}

// ---- processes the program started ------------------------------------------------------------

namespace {

// The list owns each QProcess through the pointer, as a QProcess can be neither copied nor moved
// when the vector grows.
struct Started
{
    std::unique_ptr<QProcess> process;
    QString fileName; // lower case
    qint32 pid;
};

std::vector<Started> &started()
{
    static std::vector<Started> list;
    return list;
}

// The pointer leads into the vector, so it must not be kept across a StartProgram call, which may
// move the entries.
Started *findStarted(qint32 pid)
{
    for (Started &s : started())
        if (s.pid == pid)
            return &s;
    return nullptr;
}

bool running(Started &s)
{
    if (s.process->state() == QProcess::Running)
        s.process->waitForFinished(0); // takes note of an end that no event has reported yet
    return s.process->state() == QProcess::Running;
}

} // namespace

// Blocks for up to five seconds until the start is confirmed. Only a confirmed start enters the
// list; on failure the QProcess is destroyed on return.
qint32 StartProgram(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    if (!workingFolder.isEmpty())
        process->setWorkingDirectory(workingFolder);
    // The child writes straight to this program's own output, so nothing has to read and empty its
    // pipes.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted(5000))
        return 0;
    const qint32 pid = qint32(process->processId());
    started().push_back({std::move(process), QFileInfo(program).fileName().toLower(), pid});
    return pid;
}

qint32 FindProcess(const QString &name)
{
    const QString needle = name.toLower();
    // Every file name contains the empty text, so without this check the first running program
    // would match.
    if (needle.isEmpty())
        return 0;
    for (Started &s : started())
        if (s.fileName.contains(needle) && running(s))
            return s.pid;
    return 0;
}

bool IsProcessAlive(qint32 processId)
{
    Started *s = findStarted(processId);
    return s && running(*s);
}

// Asks politely first and kills after three seconds, so the caller can be held for about six. True
// means that the id is in the list, also when that process had already ended.
bool EndProcess(qint32 processId)
{
    Started *s = findStarted(processId);
    if (!s)
        return false;
    if (s->process->state() != QProcess::NotRunning) {
        s->process->terminate();
        if (!s->process->waitForFinished(3000)) {
            s->process->kill();
            s->process->waitForFinished(3000);
        }
    }
    return true;
}

// error is written without a check, so the caller must pass a valid pointer.
bool CopyFileReplacing(const QString &from, const QString &to, QString *error)
{
    if (!QFileInfo(from).isFile()) {
        *error = QStringLiteral("File not found: ") + from;
        return false;
    }
    const QFileInfo target(to);
    // The temporary file sits in the target's folder because rename works only within one file
    // system: "/data/a.img" is built as "/data/.a.img.part".
    const QString temp = target.absolutePath() + "/." + target.fileName() + ".part";
    // QFile::copy refuses to overwrite, so a leftover from an interrupted copy would block this
    // one.
    QFile::remove(temp);
    QFile src(from);
    if (!src.copy(temp)) {
        *error = src.errorString();
        return false;
    }
    // The copy takes over the source's permissions; a read-only source would otherwise leave a
    // target that its owner cannot write to.
    QFile::setPermissions(temp, QFile::permissions(temp) | QFileDevice::WriteOwner);
    // std::rename replaces an existing target in one step, whereas QFile::rename fails when the
    // target exists. The reason is taken from errno before the clean-up, which could change it.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(temp);
        return false;
    }
    return true;
}
