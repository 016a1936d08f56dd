#include "mainformcaptions.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/languagekeys.h"
#include "app/mainform.h"
#include "viewer/viewertools.h"
#include "database/patientlistview.h"
#include "core/settings.h"
#include "database/patientrows.h"
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>

namespace {

const QString kSource = QStringLiteral("MainForm InitFormControls");

// Error numbers of the failures that are not the language database's own.
constexpr qint32 kControlMissing = 91; // object variable not set
constexpr qint32 kKeyMissing = 35601;  // element not found

void logFailure(qint32 number, const QString &description)
{
    LogError(number, description, kSource);
}

// One caption from tblComponents: a failing lookup is logged and leaves the design caption.
void setComponentText(const QString &key, const std::function<void(const QString &)> &apply)
{
    try {
        apply(GetComponentText(key));
    } catch (const LanguageError &e) {
        logFailure(e.number(), e.description());
    }
}

template <typename T> void setCaption(T *control, const QString &key, const QString &name)
{
    if (!control) {
        logFailure(kControlMissing, QStringLiteral("control %1 does not exist").arg(name));
        return;
    }
    setComponentText(key, [control](const QString &text) { control->setText(text); });
}

void setLabel(QLabel *label, const QString &key)
{
    if (!label) {
        logFailure(kControlMissing, QStringLiteral("label %1 does not exist").arg(key));
        return;
    }
    label->setText(GetTitleText(key));
}

// A caption copied from another control, after that one has its language text.
void copyCaption(QPushButton *target, const char *targetName, const QString &source, bool sourceExists)
{
    if (!target) {
        logFailure(kControlMissing, QStringLiteral("control %1 does not exist").arg(QLatin1String(targetName)));
        return;
    }
    if (!sourceExists) {
        logFailure(kKeyMissing, QStringLiteral("the caption for %1 was not found").arg(QLatin1String(targetName)));
        return;
    }
    target->setText(source);
}

void copyToolbarCaption(MainForm &form, QPushButton *target, const char *targetName, QToolBar *toolbar,
                        const char *key)
{
    QAction *button = form.ToolbarButton(toolbar, QLatin1String(key));
    copyCaption(target, targetName, button ? button->text() : QString(), button != nullptr);
}

void copyButtonCaption(QPushButton *target, const char *targetName, QAbstractButton *source)
{
    copyCaption(target, targetName, source ? source->text() : QString(), source != nullptr);
}

// English texts of the period list, for an entry whose text cannot be read: the list must keep
// its five entries, since the search takes a period by its position.
const char *const kPeriodFallback[] = {"All", "Today", "Yesterday", "Last 7 days", "Last 23 days"};

} // namespace

void InitFormControls(MainForm &form)
{
    using namespace LanguageKeys;

    // Viewer defaults: the main viewer is the one the viewer tools act on; shape labels get line
    // width 1; the label option is on.
    if (form.DV[0])
        ViewerTools::SetViewer(form.DV[0]);
    ViewerLabels::SetLabelLineWidth(1);
    ViewerLabels::SetLabelOption(true);

    // Image comment box: dark blue (the Windows colour 0xC00000, blue 192), with light text on it.
    if (form.txtImageComment) {
        QPalette palette = form.txtImageComment->palette();
        palette.setColor(QPalette::Base, QColor(0, 0, 192));
        palette.setColor(QPalette::Text, Qt::white);
        form.txtImageComment->setPalette(palette);
    }

    // Search mode: "Patient" when SearchByPatient is not 0, else "Study".
    if (form.optSearchBy[0] && form.optSearchBy[1]) {
        const bool byPatient = Settings().SearchByPatient != 0;
        // The two buttons exclude each other: switching one on switches the other off.
        (byPatient ? form.optSearchBy[0] : form.optSearchBy[1])->setChecked(true);
    }

    try {
        OpenLanguageDatabase();
    } catch (const LanguageError &e) {
        logFailure(e.number(), e.description());
    }

    // Patient rows: labels of rows 1 to 8, the label column shown left of the value column.
    if (form.ListView1) {
        PatientRows &rows = form.ListView1->rows();
        for (int row = 1; row <= PatientRows::kRowCount; ++row)
            rows.setLabel(row, GetTitleText(patientRowKey(row)));
        // Column headers in the chosen language (the design's English where a text is missing).
        for (int column : {0, 1}) {
            const QString title = GetTitleText(QStringLiteral("ListView1.Column(%1)").arg(column + 1));
            if (!title.isEmpty())
                rows.setHeader(column, title);
        }
        QHeaderView *header = form.ListView1->horizontalHeader();
        const int labelColumn = 1; // column 1 holds the labels, column 0 the values
        if (header->visualIndex(labelColumn) != 0)
            header->moveSection(header->visualIndex(labelColumn), 0);
    } else {
        logFailure(kControlMissing, QStringLiteral("control ListView1 does not exist"));
    }

    // Buttons.
    setCaption(form.cmdApply, QStringLiteral("cmdApply"), QStringLiteral("cmdApply"));
    setCaption(form.cmdEditSettings, QStringLiteral("cmdEditSettings"), QStringLiteral("cmdEditSettings"));
    for (int i = 0; i < 3; ++i)
        setCaption(form.cmdImgEnhancement[i], elementKey("cmdImgEnhancement", i), elementKey("cmdImgEnhancement", i));
    setCaption(form.cmdNewPatient, QStringLiteral("cmdNewPatient"), QStringLiteral("cmdNewPatient"));
    setCaption(form.cmdNewStudy, QStringLiteral("cmdNewStudy"), QStringLiteral("cmdNewStudy"));
    setCaption(form.cmdEditPatient, QStringLiteral("cmdEditPatient"), QStringLiteral("cmdEditPatient"));

    // Menu entries, in their order.
    for (const auto &entry : mainFormMenuKeys())
        setCaption(form.MenuEntry(entry.first), entry.second, entry.first);

    // Tabs of SSTab1.
    for (int tab = 0; tab < 3; ++tab) {
        if (!form.SSTab1 || tab >= form.SSTab1->count()) {
            logFailure(kControlMissing, QStringLiteral("tab %1 of SSTab1 does not exist").arg(tab));
            continue;
        }
        setComponentText(tabKey("SSTab1", tab), [&form, tab](const QString &text) { form.SSTab1->setTabText(tab, text); });
    }

    // Frames.
    for (const char *name : {"frmGeneral", "frmLayout", "frmXRay", "frmImage"}) {
        const QList<QGroupBox *> frames = form.findChildren<QGroupBox *>(QLatin1String(name));
        QGroupBox *frame = frames.isEmpty() ? nullptr : frames.first();
        if (!frame) {
            logFailure(kControlMissing, QStringLiteral("control %1 does not exist").arg(QLatin1String(name)));
            continue;
        }
        setComponentText(QLatin1String(name), [frame](const QString &text) { frame->setTitle(text); });
    }

    setLabel(form.lblPeriod, QStringLiteral("lblPeriod"));

    // Period list: five entries, the first selected.
    if (form.cboPeriod) {
        for (int n = 1; n <= 5; ++n) {
            QString text = QString::fromLatin1(kPeriodFallback[n - 1]);
            setComponentText(itemKey("cboPeriod", n), [&text](const QString &t) { text = t; });
            form.cboPeriod->addItem(text);
        }
        form.cboPeriod->setCurrentIndex(0);
    } else {
        logFailure(kControlMissing, QStringLiteral("control cboPeriod does not exist"));
    }

    // Toolbars: every button takes the text of the toolbar's prefix and the button's key.
    for (const QString &name : mainFormToolbars()) {
        const QList<QToolBar *> bars = form.findChildren<QToolBar *>(name);
        QToolBar *toolbar = bars.isEmpty() ? nullptr : bars.first();
        if (!toolbar) {
            logFailure(kControlMissing, QStringLiteral("toolbar %1 does not exist").arg(name));
            continue;
        }
        const QList<QAction *> buttons = toolbar->actions();
        for (QAction *button : buttons) {
            if (button->isSeparator())
                continue;
            setComponentText(toolbarKey(name, button->property("key").toString()),
                             [button](const QString &text) { button->setText(text); });
        }
    }

    // Search mode buttons, search labels and buttons.
    for (int i = 0; i < 2; ++i)
        setCaption(form.optSearchBy[i], itemKey("optSearchBy", i + 1), elementKey("optSearchBy", i));
    setLabel(form.lblSearchBy, QStringLiteral("lblSearchBy"));
    setCaption(form.cmdSearch, QStringLiteral("cmdSearch"), QStringLiteral("cmdSearch"));
    setLabel(form.lblBodypart, QStringLiteral("lblBodypart"));
    setLabel(form.lblImageEnhancement, QStringLiteral("lblImageEnhancement"));
    setLabel(form.lblOwnerName, QStringLiteral("lblOwnerName"));

    // Pop-up entries of the search list.
    setCaption(form.PopDBSet, QStringLiteral("PopDBSet"), QStringLiteral("PopDBSet"));
    setCaption(form.PopDBImages, QStringLiteral("PopDBImages"), QStringLiteral("PopDBImages"));

    // Search list headers 2 and 3: the labels of patient rows 1 and 3.
    if (form.lvDatabase && form.ListView1 && form.lvDatabase->columnCount() >= 3) {
        form.lvDatabase->headerItem()->setText(1, form.ListView1->rows().label(PatientRows::LastName));
        form.lvDatabase->headerItem()->setText(2, form.ListView1->rows().label(PatientRows::FirstName));
    } else {
        logFailure(kControlMissing, QStringLiteral("the columns of lvDatabase do not exist"));
    }

    form.StatusImagesTitle = GetTitleText(QStringLiteral("Statusbar1.Images"));

    // Touch buttons show the texts of the toolbar buttons and buttons they stand for.
    copyToolbarCaption(form, form.cmdTouchExit, "cmdTouchExit", form.tbGeneral, "exit");
    copyToolbarCaption(form, form.cmdTouchCalibrate, "cmdTouchCalibrate", form.tbXRay, "calibrate");
    copyToolbarCaption(form, form.cmdTouchXRay, "cmdTouchXRay", form.tbXRay, "xray");
    copyToolbarCaption(form, form.cmdTouchWkl, "cmdTouchWkl", form.tbGeneral, "worklist");
    copyButtonCaption(form.cmdTouchNewPat, "cmdTouchNewPat", form.cmdNewPatient);
    copyToolbarCaption(form, form.cmdTouchRCCW, "cmdTouchRCCW", form.tbImage, "left");
    copyToolbarCaption(form, form.cmdTouchRCW, "cmdTouchRCW", form.tbImage, "right");
    copyToolbarCaption(form, form.cmdTouchZoomIn, "cmdTouchZoomIn", form.tbImage, "zoomin");
    copyToolbarCaption(form, form.cmdTouchZoomOut, "cmdTouchZoomOut", form.tbImage, "zoomout");
    copyToolbarCaption(form, form.cmdTouchFlipHori, "cmdTouchFlipHori", form.tbImage, "fliph");
    copyToolbarCaption(form, form.cmdTouchFlipVert, "cmdTouchFlipVert", form.tbImage, "flipv");
    copyToolbarCaption(form, form.cmdTouchCrop, "cmdTouchCrop", form.tbImage, "roi");
    copyToolbarCaption(form, form.cmdTouchROIWL, "cmdTouchROIWL", form.tbImage, "roiwl");
    copyToolbarCaption(form, form.cmdTouchMagnify, "cmdTouchMagnify", form.tbImage, "magnify");
    copyToolbarCaption(form, form.cmdTouchSend, "cmdTouchSend", form.tbXRay, "send");
    copyToolbarCaption(form, form.cmdTouchReset, "cmdTouchReset", form.tbImage, "reset");
    copyButtonCaption(form.cmdTouchFilterSoft, "cmdTouchFilterSoft", form.cmdImgEnhancement[0]);
    copyButtonCaption(form.cmdTouchFilterMedium, "cmdTouchFilterMedium", form.cmdImgEnhancement[1]);
    copyButtonCaption(form.cmdTouchFilterStrong, "cmdTouchFilterStrong", form.cmdImgEnhancement[2]);
    // Buttons without a text of their own in the design's tables: the presets button says what
    // cmdEditSettings says, the up and down buttons of the strip and the body-part list their word.
    copyButtonCaption(form.cmdTouchEditSettings, "cmdTouchEditSettings", form.cmdEditSettings);
    for (const auto &[button, key] : {std::pair{form.cmdTouchPreviewUp, "Touch.Up"}, std::pair{form.cmdListUp, "Touch.Up"},
                                      std::pair{form.cmdTouchPreviewDown, "Touch.Down"},
                                      std::pair{form.cmdListDown, "Touch.Down"}})
        if (button)
            if (const QString text = GetTitleText(QString::fromLatin1(key)); !text.isEmpty())
                button->setText(text);

    CloseLanguageDatabase();

    // The body-part list is filled by the load right afterwards.
    if (form.cmbBodypart)
        form.cmbBodypart->clear();
}
