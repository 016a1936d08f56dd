#pragma once
#include <QObject>
#include <QVector>

class MainWindow;
class QCheckBox;
class QFrame;
class QLabel;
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
    ThumbnailStripView(ThumbnailStrip &strip, MainWindow &form);
    ~ThumbnailStripView() override;

    // Builds the main window's strip: the model over DV(0), its hooks into the window, this view
    // and the commands (New Study, Remove, the pop-up menu, the touch buttons). The viewer side
    // joins it to the viewer and the import (ConnectStripToViewer). The strip becomes
    // StudyStrip::current(). Owned by the form.
    static ThumbnailStrip *attach(MainWindow &form);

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
    MainWindow &m_form;
    QVector<PreviewPicture *> m_pictures;
    QVector<QCheckBox *> m_checks;
    QVector<QLabel *> m_labels;
    QFrame *m_shape = nullptr;
    bool m_syncing = false;
};
