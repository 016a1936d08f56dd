#pragma once
#include <QObject>
#include <QVector>

class MainWindow;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QWidget;
class ThumbnailStrip;
class ThumbnailStripView;

// The thumbnail ImgPrev(i): shows the preview stretched over its square and reports mouse-downs.
class PreviewPicture;

// Draws the strip of the main window: the entries as controls inside PicturePreview1 (twips
// turned into pixels, 15 to the pixel), the frame Shape1, PicturePreview1's place inside
// PicturePreview and the range of Scrollbar1; passes mouse-downs, send marks, scrolling and the
// pop-up menu's commands to the strip.
class ThumbnailStripView : public QObject
{
    Q_OBJECT
public:
    // The strip's controls (the main window's): PicturePreview clips the strip PicturePreview1,
    // moved by Scrollbar1; the commands of the strip and its pop-up menu PreviewPopup.
    struct Controls
    {
        QWidget *PicturePreview = nullptr;
        QWidget *PicturePreview1 = nullptr;
        QScrollBar *Scrollbar1 = nullptr;
        QPushButton *cmdTouchPreviewUp = nullptr, *cmdTouchPreviewDown = nullptr, *cmdNewStudy = nullptr;
        QAction *mnuFileNew = nullptr, *mnuImageRemove = nullptr;
        QMenu *PreviewPopup = nullptr;
        QAction *PreviewPopupDelete = nullptr, *PreviewPopupDeleteChecked = nullptr, *PreviewPopupCheck = nullptr,
                *PreviewPopupCheckOriginals = nullptr, *PreviewPopupUncheck = nullptr;
    };
    ThumbnailStripView(ThumbnailStrip &strip, MainWindow &form, const Controls &controls);
    ~ThumbnailStripView() override;

    // Builds the main window's strip: the model over DV(0), its hooks into the window, this view
    // and the commands (New Study, Remove, the pop-up menu, the touch buttons). The viewer side
    // joins it to the viewer and the import (ConnectStripToViewer). The strip becomes
    // StudyStrip::current(). Owned by the form.
    static ThumbnailStrip *attach(MainWindow &form, const Controls &controls);

    // Controls of entry i (nullptr beyond the entries drawn).
    QLabel *ImgPrev(int index) const;
    QCheckBox *chkSend(int index) const;
    QLabel *lblOrg(int index) const;
    QFrame *Shape1() const { return m_shape; }

    // Draws the strip's present state.
    void sync();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ThumbnailStrip &m_strip;
    const Controls m_controls;
    QVector<PreviewPicture *> m_pictures;
    QVector<QCheckBox *> m_checks;
    QVector<QLabel *> m_labels;
    QFrame *m_shape = nullptr;
    bool m_syncing = false;
};
