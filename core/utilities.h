#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QTreeWidget;
class QWidget;

// Sort types of SortListView.
enum ListSortType : qint32 { SortText = 0, SortNumber = 1, SortDate = 2 };

// Sorts a list view by a column (0 the items' own text, n >= 1 the n-th sub-item, i.e. view
// column n) and reverses the list's sort order first, so successive calls alternate between
// ascending and descending. Cells are only compared, never rewritten; items keep their data.
void SortListView(qint16 column, QTreeWidget *list, qint32 sortType);
// The order of two cell texts for a sort type: < 0, 0 or > 0. Numbers (type 1) and dates
// (type 2) compare by value; a text that is no number or date compares as text, below the
// values when it sorts below "0" (as an empty text does) and above them otherwise.
int CompareListCells(const QString &a, const QString &b, qint32 sortType);

// Fits the columns of a list view. mode -1: to the contents, -2: to the wider of contents and
// header, any other value: that width in pixels. The column is 1-based.
void AutoSizeListViewColumns(QTreeWidget *list, qint32 mode);
void AutoSizeListViewColumn(QTreeWidget *list, qint32 column, qint32 mode);

// The decimal separator of the current locale (the second character of 1.5 written out).
QString GetDecimalSeparator();
// Locale items of the user's locale: 14 decimal separator, 15 thousands separator, 29 date
// separator, 30 time separator, 31 short date format. At most 9 characters. *ok is false (and
// the result empty) for an item that the platform does not know.
QString GetUserLocaleString(qint32 item, bool *ok = nullptr);

// Opacity of a top-level window: 0 transparent to 255 opaque (255 and above: fully opaque).
void SetWindowOpacity(QWidget *window, int opacity);

// Moves the source file over the target, when the source exists: one rename over the target
// (across file systems a copy to a temporary file beside the target, renamed over it, then the
// source removed). Nothing is deleted before its replacement is in place and no window events
// run meanwhile. A failure is logged ("Global MoveFile") and leaves both files as they were. In
// every case the pending move (AppState().PendingMoveSource and PendingMoveTarget) is emptied
// afterwards. False only when the source existed and could not be moved.
bool MoveFile(const QString &source, const QString &target);

// Copies a file over the target by a temporary name beside it (leading ".", ending ".part")
// and one rename, so no reader ever sees half a file. False with the reason in *error.
bool CopyFileReplacing(const QString &from, const QString &to, QString *error);

// The platform's folder chooser, owned by the active window; "" when cancelled.
QString BrowseFolder(const QString &title);

// Programs the program starts itself (argument lists, never a shell). Returns the process id,
// or 0 when it could not be started. Only such processes are found and ended below.
qint32 StartProgram(const QString &program, const QStringList &arguments = {}, const QString &workingFolder = {});
// The id of a running process that this program started and whose executable file name
// contains name (compared in lower case), or 0.
qint32 FindProcess(const QString &name);
// True while the process with that id, started by this program, runs.
bool IsProcessAlive(qint32 processId);
// Ends a process that this program started; false for any other id.
bool EndProcess(qint32 processId);
