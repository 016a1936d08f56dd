#pragma once
#include "patientsearch.h"
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

// The stored images of one patient (or of one patient and study date): preview, open into the
// strip of the current study, delete with files and database rows. A modeless window owned by the
// main window; the search list sets its caption and query.
class ImagesForm : public QWidget
{
    Q_OBJECT
public:
    explicit ImagesForm(QWidget *owner);

    // The window of the running program: created on first use, gone once closed.
    static ImagesForm *instance(QWidget *owner);
    static ImagesForm *existing();

    // ImageListQuery: the rows to list. Refills the list (old rows removed).
    void setImageListQuery(const PatientSearch::Query &query);
    void fillList();

    // Handlers.
    void Form_Load();
    void Form_KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void cmdOpen_Click();
    void cmdClose_Click();
    void lvImgList_DblClick(int row);
    void lvImgList_SelectionChange();

    QLabel *PicPreview = nullptr;
    QTableWidget *lvImgList = nullptr;
    QPushButton *cmdOpen = nullptr;
    QPushButton *cmdClose = nullptr;

    // Grid columns (0-based): position, date - time, body part, archived icon, InstanceUID.
    enum Column { Column1, Column2, Column3, Column4, Column5 };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Keys that no control of the window took (the buttons, the preview) reach Form_KeyDown.
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString storedImagePath(const QString &uid) const;
    QString exportImagePath(const QString &uid) const;
    void openRow(int row, const QString &logSource);
    void deleteSelected();

    PatientSearch::Query m_query;
};
