/*
 * Turns the state a ThumbnailStrip holds in twips into Qt controls, and turns mouse presses, ticks
 * and scrolling back into calls on that strip. Control runs in a circle: a user action calls a
 * strip method, the strip emits changed(), and sync() redraws the controls from the strip's
 * entries. The flag m_syncing breaks the circle, because setting a checkbox or scroll bar in code
 * emits the same signals as the user does. attach() builds strip, hooks, view and commands in that
 * order, and makes the strip the current one last.
 */
#include "thumbnailstripview.h"
#include "core/appstate.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "database/thumbnailstrip.h"
#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

// The thumbnail: the preview stretched over its square, a thin border when it carries one.
class PreviewPicture : public QLabel
{
public:
    // Keeps its entry's index for life. This holds because sync() adds and deletes controls only
    // at the end of the lists.
    PreviewPicture(int index, ThumbnailStrip &strip, QWidget *parent) : QLabel(parent), m_index(index), m_strip(strip)
    {
        setScaledContents(true);
        setObjectName(QStringLiteral("ImgPrev"));
        setProperty("index", index);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The strip takes buttons as 1, 2 and 4 for left, right and middle; a button other than
        // right or middle counts as 1.
        int button = 1;
        if (event->button() == Qt::RightButton)
            button = 2;
        else if (event->button() == Qt::MiddleButton)
            button = 4;
        // The modifier keys add up as bits, so Shift with Ctrl gives 1 + 2 = 3 and all three keys
        // give 7.
        int shift = 0;
        if (event->modifiers() & Qt::ShiftModifier)
            shift |= 1;
        if (event->modifiers() & Qt::ControlModifier)
            shift |= 2;
        if (event->modifiers() & Qt::AltModifier)
            shift |= 4;
        // The position is relative to this picture, not to the strip, and goes out in twips like
        // the rest of the model's lengths.
        const QPoint p = event->position().toPoint();
        m_strip.ImgPrev_MouseDown(m_index, button, shift, int(PixelsToTwips(p.x())), int(PixelsToTwips(p.y())));
    }

private:
    int m_index;
    ThumbnailStrip &m_strip;
};

namespace {

// The model's lengths become pixels only here and in the few direct conversions below. The default
// entry width of 1335 twips gives 1335 / 15 = 89 pixels.
QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

// The lowest byte is red, the reverse of the usual web order. NotArchivedColour 0x00FF4444 gives
// 0x44, 0x44, 0xFF and so "rgb(68,68,255)".
QString colourCss(quint32 bgr)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(bgr & 0xFF).arg((bgr >> 8) & 0xFF).arg((bgr >> 16) & 0xFF);
}

// Widths and left edge are fixed, in twips: 129, 8 and 113 pixels. Only the strip's top and height
// come from the model.
constexpr int kContainerWidth = 1935; // PicturePreview
constexpr int kStripLeft = 120;       // PicturePreview1 inside it
constexpr int kStripWidth = 1695;

} // namespace

ThumbnailStripView::ThumbnailStripView(ThumbnailStrip &strip, MainWindow &form, const Controls &controls)
    : QObject(&form), m_strip(strip), m_controls(controls)
{
    if (controls.PicturePreview) {
        controls.PicturePreview->setFixedWidth(TwipsToPixels(kContainerWidth));
        controls.PicturePreview->installEventFilter(this);
    }
    if (controls.PicturePreview1) {
        m_shape = new QFrame(controls.PicturePreview1);
        m_shape->setObjectName(QStringLiteral("Shape1"));
        // The frame lies over the selected thumbnail, so it must let mouse presses through or that
        // thumbnail could not be clicked.
        m_shape->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_shape->hide();
    }
    connect(&strip, &ThumbnailStrip::changed, this, &ThumbnailStripView::sync);
    if (controls.Scrollbar1) {
        connect(controls.Scrollbar1, &QScrollBar::valueChanged, this, [this](int value) {
            // sync() sets range and value of the bar itself; without this test those changes would
            // go back to the strip as if the user had scrolled.
            if (!m_syncing)
                m_strip.setScrollValue(value);
        });
    }
    // Draws the entries the strip already holds, since changed() reports only later changes.
    sync();
}

ThumbnailStripView::~ThumbnailStripView() = default;

// An index outside the drawn entries gives nullptr. Index 0 gives the control of the hidden
// template.
QLabel *ThumbnailStripView::ImgPrev(int index) const { return index >= 0 && index < m_pictures.size() ? m_pictures[index] : nullptr; }
QCheckBox *ThumbnailStripView::chkSend(int index) const { return index >= 0 && index < m_checks.size() ? m_checks[index] : nullptr; }
QLabel *ThumbnailStripView::lblOrg(int index) const { return index >= 0 && index < m_labels.size() ? m_labels[index] : nullptr; }

bool ThumbnailStripView::eventFilter(QObject *watched, QEvent *event)
{
    // The scroll range depends on the container's visible height, so a resize recomputes it,
    // except while a strip procedure is running. The event itself is passed on.
    if (watched == m_controls.PicturePreview && event->type() == QEvent::Resize && !m_strip.busy())
        m_strip.UpdatePreviewScrollbar();
    return QObject::eventFilter(watched, event);
}

void ThumbnailStripView::sync()
{
    // Without the strip widget nothing is drawn, and the scroll bar is left as it is too.
    QWidget *host = m_controls.PicturePreview1;
    if (!host)
        return;
    // Stays set until the last control is updated, so that the signals raised by the setters below
    // are ignored.
    m_syncing = true;
    const std::vector<PreviewItem> &items = m_strip.Items();
    const int count = int(items.size());

    // The controls follow the arrays: unloaded entries go, new ones are made.
    while (m_pictures.size() > count) {
        // The three lists shrink and grow together, so one index finds the picture, checkbox and
        // label of the same entry.
        delete m_pictures.takeLast();
        delete m_checks.takeLast();
        delete m_labels.takeLast();
    }
    while (m_pictures.size() < count) {
        const int index = int(m_pictures.size());
        auto *picture = new PreviewPicture(index, m_strip, host);
        auto *check = new QCheckBox(host);
        check->setObjectName(QStringLiteral("chkSend"));
        check->setProperty("index", index);
        // The index is captured by value and stays right, because a control never moves to another
        // place in the list.
        connect(check, &QCheckBox::toggled, this, [this, index](bool on) {
            if (!m_syncing)
                m_strip.setSendValue(index, on);
        });
        auto *label = new QLabel(QStringLiteral("OI"), host);
        label->setObjectName(QStringLiteral("lblOrg"));
        QFont bold = label->font();
        bold.setBold(true);
        // The mark fits the margin left of the picture, which would otherwise cover part of it.
        const int room = TwipsToPixels(PreviewItem().Left) - 1;
        // Shrinks the font by half a point at a time until "OI" fits or the size is down to 5. A
        // font sized in pixels reports -1 points and is left unchanged.
        while (QFontMetrics(bold).horizontalAdvance(label->text()) > room && bold.pointSizeF() > 5)
            bold.setPointSizeF(bold.pointSizeF() - 0.5);
        label->setFont(bold);
        m_pictures.append(picture);
        m_checks.append(check);
        m_labels.append(label);
    }

    for (int i = 0; i < count; ++i) {
        const PreviewItem &item = items[size_t(i)];
        PreviewPicture *picture = m_pictures[i];
        picture->setGeometry(twipsRect(item.Left, item.Top, item.Width, item.Height));
        // Every change in the strip leads here, so the image is converted to a pixmap only when
        // the entry's path differs from the one drawn or the label holds no pixmap.
        if (item.Picture.isNull())
            picture->clear();
        else if (picture->property("tag").toString() != item.Tag || picture->pixmap().isNull())
            picture->setPixmap(QPixmap::fromImage(item.Picture));
        // Stored after the comparison above, which needs the path drawn before.
        picture->setProperty("tag", item.Tag);
        picture->setFrameStyle(item.BorderStyle == 1 ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
        // Entry 0 is the template and stays hidden whatever its flags say.
        picture->setVisible(i > 0 && item.Visible);

        QCheckBox *check = m_checks[i];
        check->setGeometry(twipsRect(item.SendLeft, item.SendTop, item.SendWidth, item.SendHeight));
        // Emits toggled when the state differs; m_syncing keeps that from being taken for a tick
        // by the user.
        check->setChecked(item.SendValue == 1);
        check->setVisible(i > 0 && item.SendVisible);

        QLabel *label = m_labels[i];
        label->setGeometry(twipsRect(item.OriginalLeft, item.OriginalTop, item.OriginalWidth, item.OriginalHeight));
        label->setVisible(i > 0 && item.OriginalVisible);
        // Siblings made later lie on top of earlier ones, so mark and label are raised above the
        // pictures.
        check->raise();
        label->raise();
    }

    if (m_shape) {
        const PreviewFrame &frame = m_strip.Shape1();
        m_shape->setGeometry(twipsRect(frame.Left, frame.Top, frame.Width, frame.Height));
        m_shape->setStyleSheet(QStringLiteral("QFrame#Shape1 { border: 2px solid %1; background: transparent; }")
                                   .arg(colourCss(frame.BorderColour)));
        m_shape->setVisible(frame.Visible);
        // Raised after the loop, which puts the frame above all pictures, marks and labels.
        m_shape->raise();
    }

    // Scrolling moves the whole strip widget: its top follows StripTop() while the container clips
    // what lies outside.
    host->setGeometry(TwipsToPixels(kStripLeft), TwipsToPixels(m_strip.StripTop()), TwipsToPixels(kStripWidth),
                      TwipsToPixels(m_strip.StripHeight()));
    if (QScrollBar *bar = m_controls.Scrollbar1) {
        // The range comes before the value, because QScrollBar clamps a value to its present
        // range. Narrowing the range can itself change the value and emit valueChanged.
        bar->setRange(0, m_strip.ScrollMax());
        bar->setPageStep(m_strip.ScrollLargeChange());
        bar->setSingleStep(m_strip.ScrollSmallChange());
        bar->setValue(m_strip.ScrollValue());
    }
    m_syncing = false;
}

ThumbnailStrip *ThumbnailStripView::attach(MainWindow &form, const Controls &controls)
{
    auto *strip = new ThumbnailStrip(form.DV[0], &form);
    // The hooks live in the strip and may be called while the window goes down, so they hold
    // guarded pointers and fall back to doing nothing or to a default.
    QPointer<MainWindow> f(&form);
    ThumbnailStrip::Hooks &h = strip->hooks;
    h.MoveFile = [](const QString &source, const QString &target) { MoveFile(source, target); };
    QPointer<QMenu> popup(controls.PreviewPopup);
    h.ShowPreviewPopup = [popup] {
        // popup() returns at once, so the strip procedure that calls the hook is not held up while
        // the menu is open.
        if (popup)
            popup->popup(QCursor::pos());
    };
    h.SetImageCountText = [f](const QString &text) {
        if (f)
            f->SetStatusText(2, text);
    };
    h.StatusImagesTitle = [f] { return f ? f->StatusImagesTitle : QString(); };
    QPointer<QWidget> container(controls.PicturePreview);
    h.ContainerHeight = [container]() -> int {
        // A container without a height yet counts as its design height, 9345 twips or 623 pixels,
        // so the scroll range is not computed from zero.
        if (!container || container->height() <= 0)
            return ThumbnailStrip::DesignContainerHeight;
        return int(PixelsToTwips(container->height()));
    };
    // Not leaked: the view's constructor makes the form its parent, and the form deletes it.
    new ThumbnailStripView(*strip, form, controls);

    // The commands of the strip.
    auto on = [strip](QAction *action, void (ThumbnailStrip::*handler)()) {
        if (action)
            QObject::connect(action, &QAction::triggered, strip, handler);
    };
    on(controls.mnuFileNew, &ThumbnailStrip::mnuFileNew_Click);
    on(controls.mnuImageRemove, &ThumbnailStrip::mnuImageRemove_Click);
    on(controls.PreviewPopupCheck, &ThumbnailStrip::PreviewPopupCheck_Click);
    on(controls.PreviewPopupCheckOriginals, &ThumbnailStrip::PreviewPopupCheckOriginals_Click);
    on(controls.PreviewPopupUncheck, &ThumbnailStrip::PreviewPopupUncheck_Click);
    on(controls.PreviewPopupDelete, &ThumbnailStrip::PreviewPopupDelete_Click);
    on(controls.PreviewPopupDeleteChecked, &ThumbnailStrip::PreviewPopupDeleteChecked_Click);
    if (controls.cmdNewStudy)
        QObject::connect(controls.cmdNewStudy, &QPushButton::clicked, strip, &ThumbnailStrip::cmdNewStudy_Click);
    if (controls.cmdTouchPreviewUp)
        QObject::connect(controls.cmdTouchPreviewUp, &QPushButton::clicked, strip, &ThumbnailStrip::cmdTouchPreviewUp_Click);
    if (controls.cmdTouchPreviewDown)
        QObject::connect(controls.cmdTouchPreviewDown, &QPushButton::clicked, strip,
                         &ThumbnailStrip::cmdTouchPreviewDown_Click);

    // Comes last, so that code reaching the strip through StudyStrip::current() finds its hooks
    // and commands from here in place.
    StudyStrip::setCurrent(strip);
    return strip;
}
