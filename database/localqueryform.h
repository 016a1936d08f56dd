#pragma once
#include <QDialog>
#include <QIcon>
#include <QList>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The images of the clean-up's current selection as a tree before anything is deleted: one
// node per patient with its data and the number of its selected images, under it one node per
// study date, under that one node per image, labelled with the image's time. Selecting an image
// shows its JPEG preview. Opened modally over the clean-up window; it fills itself on the first
// tick of Timer1 after it opens.
class LocalQueryForm : public QDialog
{
    Q_OBJECT
public:
    explicit LocalQueryForm(QWidget *owner = nullptr);

    // Columns of qList (0-based); the first is the tree column.
    enum Column { ColumnTree = 0, PL_ON = 1, PL_PN = 2, PL_DOB = 3, PL_IMAGES = 4 };
    // The role of a node's key ("PAT..." patient, "STD..." study, "IMG<uid>" image).
    static constexpr int KeyRole = Qt::UserRole + 1;

    QTreeWidget *qList = nullptr;
    QLabel *PicPreview = nullptr;
    QProgressBar *vbProg = nullptr;
    QPushButton *cmdClose = nullptr;
    QTimer *Timer1 = nullptr; // 10 ms, running from the load, off after its first tick

    void Form_Load();
    void Form_Resize();
    void Timer1_Timer();
    void qList_NodeClick(QTreeWidgetItem *node);
    void cmdClose_Click();

    // The icons of the tree's nodes, by the index GetIconIndex gave.
    const QList<QIcon> &imageList() const { return m_imageList; }

public slots:
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Index in the tree's image list of the icon in "icons/<number>.ico"; -1 when the file
    // holds no icon.
    int GetIconIndex(int number);
    QTreeWidgetItem *addNode(QTreeWidgetItem *parent, const QString &key, const QString &text, int iconIndex);

    QList<QIcon> m_imageList;
    int m_patientIcon = -1, m_studyIcon = -1, m_imageIcon = -1;
};

// Opens the tree modally over owner; returns when it has closed.
void OpenLocalQueryForm(QWidget *owner);
