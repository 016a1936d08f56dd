#pragma once
#include "network/worklistquery.h"
#include "platform/libdataset.h"
#include <QDialog>
#include <functional>

class DicomLogView;
class MainWindow;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
template <typename T>
class QFutureWatcher;

// The worklist window: today's scheduled patients from the DICOM worklist provider and the
// appointments of the local GDT database, one row each; Apply takes the chosen row over as the
// current patient. The DICOM tab shows the toolkit's log of the query. Modal, owned by the
// main window.
//
// The DICOM query runs on a worker thread; its answers come back through a queued signal.
// Meanwhile the list holds the GDT rows, Apply and Refresh wait, and Cancel closes the window
// (the answers of that query are dropped).
class WorklistForm : public QDialog
{
    Q_OBJECT
public:
    // clearStudy: the main window's end of the current study (the thumbnail strip and viewer).
    explicit WorklistForm(QWidget *owner = nullptr, std::function<void()> clearStudy = {});
    ~WorklistForm() override;

    QTabWidget *SSTab1 = nullptr;     // tabs "Query" and "DICOM"
    QTreeWidget *lvWorklist = nullptr;
    DicomLogView *DicomLog1 = nullptr;
    QWidget *Picture1 = nullptr;      // the button box
    QPushButton *cmdApply = nullptr, *cmdCancel = nullptr, *cmdRefresh = nullptr;

    // The window's position ("Position"/"WorklistForm") or the centre of the screen.
    void Form_Load();
    // Captions, then the list emptied and filled anew from the sources that are set up. Runs
    // when the window is first shown and on Refresh; filled() follows once the list is complete.
    void Form_Activate();
    // Appends the GDT appointments.
    void WLQueryLocal();
    // Starts the DICOM query. A failure shows its description and message 22 and closes the window.
    void WLQueryDicom();
    // Appends one row per answer, in their order.
    void SaveData(LibDataSetList &answers);

    void cmdApply_Click();
    void lvWorklist_DblClick() { cmdApply_Click(); }
    void cmdCancel_Click();
    void cmdRefresh_Click() { Form_Activate(); }
    // Sorts on the clicked column (0 = the first), always ascending.
    void lvWorklist_ColumnClick(int column);
    void Form_Resize();
    void Form_QueryUnload();

    // True while the DICOM query of the last filling runs.
    bool QueryRunning() const { return m_queryRunning; }
    // The row of the list, as the window shows it.
    WorklistRow RowAt(int index) const;
    int RowCount() const;

    // Where the query log goes with "Worklist"/"Debug" = 1.
    static QString LogFilePath();

signals:
    // A filling has ended (rows listed, or message 21 shown).
    void filled();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void done(int result) override;

private:
    struct QueryOutcome;
    void appendRow(const WorklistRow &row);
    void queryFinished(QFutureWatcher<QueryOutcome> *watcher);
    void finishFilling();
    void setQueryRunning(bool running);
    void saveWindowPosition();

    std::function<void()> m_clearStudy;
    bool m_activatedOnce = false;
    bool m_queryRunning = false;
    int m_generation = 0;
};

// The worklist window, modal, owned by the main window; Apply ends the main window's study.
void ShowWorklistForm(MainWindow &form);
