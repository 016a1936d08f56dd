#include "core/languagekeys.h"
#include "app/mainform.h"
#include "app/mainformcaptions.h"
#include "core/settings.h"
#include "platform/programicons.h"
#include "tests/support/testenv.h"
#include "viewer/wlform.h"
#include <QAction>
#include <QFileInfo>
#include <QGroupBox>
#include <QTimer>
#include <QImage>
#include <QImageReader>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Something is drawn: the icon's 24-pixel image has opaque pixels.
bool drawn(const QIcon &icon)
{
    const QImage img = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128)
                return true;
    return false;
}

} // namespace

TEST(ProgramIcons, EveryButtonShowsAShippedDrawingWithItsCaptionAsTooltip)
{
    TempProgramFolder folder;
    Settings().Language = 1;
    MainForm form;
    form.Timer1->stop();
    InitFormControls(form);
    form.SetButtonToolTips();

    int buttons = 0;
    for (QToolBar *tb : {form.tbGeneral, form.tbLayout, form.tbXRay, form.tbImage}) {
        for (const QString &key : LanguageKeys::mainFormToolbarButtons(tb->objectName())) {
            SCOPED_TRACE(qPrintable(tb->objectName() + "_" + key));
            QAction *a = form.ToolbarButton(tb, key);
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(QFileInfo(ProgramIcons::file(key)).isFile());
            EXPECT_TRUE(drawn(a->icon()));
            EXPECT_EQ(a->toolTip(), ProgramIcons::tipText(a->text()));
            EXPECT_FALSE(a->toolTip().isEmpty());
            ++buttons;
        }
    }
    EXPECT_EQ(buttons, 22);

    // The X-ray button's two states are different drawings.
    for (const char *state : {"xraygray", "xray"}) {
        SCOPED_TRACE(state);
        form.SetXRayButtonImage(state);
        EXPECT_TRUE(drawn(form.ToolbarButton(form.tbXRay, "xray")->icon()));
        EXPECT_TRUE(drawn(form.cmdTouchXRay->icon()));
    }
    EXPECT_NE(form.ToolbarButton(form.tbXRay, "xray")->icon().pixmap(24).toImage(),
              ProgramIcons::icon("xraygray").pixmap(24).toImage());

    // Every image tool has a button of its own on the side panel (no overflow menu), and at the
    // window's default size each one shows whole without scrolling.
    form.resize(1280, 900);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto *page = form.findChild<QScrollArea *>("SSTab1_0");
    ASSERT_NE(page, nullptr);
    for (QAction *a : form.tbImage->actions()) {
        SCOPED_TRACE(qPrintable(a->property("key").toString()));
        const QList<QToolButton *> shown = form.frmImage->findChildren<QToolButton *>("tbImage_" + a->property("key").toString());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first()->defaultAction(), a);
        EXPECT_TRUE(shown.first()->isVisible());
        const QRect r(shown.first()->mapTo(page->viewport(), QPoint(0, 0)), shown.first()->size());
        EXPECT_TRUE(page->viewport()->rect().contains(r));
        EXPECT_GE(r.width(), shown.first()->sizeHint().width() - 4); // the caption is not cut
    }
    for (QToolBar *tb : {form.tbGeneral, form.tbLayout, form.tbXRay})
        for (QAction *a : tb->actions()) {
            QWidget *w = tb->widgetForAction(a);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isVisible()) << qPrintable(a->text()); // not moved into the "››" menu
        }
    form.hide();

    // Touch panel and strip buttons: a drawing and their caption as tooltip.
    int touch = 0;
    for (QPushButton *b : form.findChildren<QPushButton *>()) {
        const QString name = b->property("iconName").toString();
        if (name.isEmpty())
            continue;
        SCOPED_TRACE(qPrintable(b->objectName()));
        EXPECT_TRUE(drawn(b->icon()));
        EXPECT_EQ(b->toolTip(), ProgramIcons::tipText(b->text()));
        ++touch;
    }
    EXPECT_EQ(touch, 29);
    EXPECT_EQ(form.cmdTouchSend->toolTip(), form.ToolbarButton(form.tbXRay, "send")->text());
    Settings().Language = 0;

    // The window/level pad: arrows and centre; the image list's archived marks.
    WLForm *pad = WLForm::Load(&form);
    ASSERT_NE(pad, nullptr);
    for (QPushButton *b : pad->cmdTouchSetWL) {
        SCOPED_TRACE(qPrintable(b->property("iconName").toString()));
        EXPECT_TRUE(drawn(b->icon()));
    }
    pad->close();

    for (const char *name : {"archived", "notarchived"})
        EXPECT_TRUE(drawn(ProgramIcons::icon(name))) << name;
    EXPECT_TRUE(ProgramIcons::icon("no such icon").isNull());

    // The toolkit's own SVG readers work here too, so a QIcon or QImage of a file path shows.
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("svg"));
    EXPECT_FALSE(QImage(ProgramIcons::file("open")).isNull());
    EXPECT_TRUE(drawn(QIcon(ProgramIcons::file("open"))));
}
