#pragma once
#include "platform/libimage.h"
#include "viewer/bodypartpresets.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

class QComboBox;
class QListWidget;
class QLabel;

// The body-part controls of the main window: the combo cmbBodypart that chooses the preset every
// new image gets, the touch panel's list lstBodypart with its label lblCurFilter, the step buttons
// and the commands that apply the chosen preset to the displayed image. The main window holds one
// and routes its handlers here; the controls stay the main window's.
class BodyPartControls : public QObject
{
    Q_OBJECT
public:
    BodyPartControls(QComboBox *cmbBodypart, QListWidget *lstBodypart, QLabel *lblCurFilter,
                     QObject *parent = nullptr);

    // Seams to the main window and the viewer. Unset: not loading, no image.
    std::function<bool()> IsLoading;                // the main window's loading flag
    std::function<LibImagePtr()> DisplayedImage;     // GetCurrentImage; nullptr when DV(0) holds no image
    std::function<LibImagePtr()> CurrentImage;       // the viewer's CurrentImage, nullptr when empty
    std::function<void()> ResetImages;               // restores window, scroll and zoom of every image
    std::function<LibImagePtr()> ActiveViewerImage;  // the current image of the active viewer

    // Connects the controls' changes to the handlers below (combo and list changes, keys of the combo).
    void Connect();

    // The main window's start: lists the names of LUT/Bodyparts.ini whose folder exists in both
    // lists and selects position BodypartIndex in both (position 0 when it lies beyond the list).
    void FillBodyPartLists();

    // The preset of the body part named by the combo; an empty preset when its file is missing.
    BodyPartPreset GetWindowOffset() const;
    // (edge strength in tenths, edge length) of the same preset file.
    std::pair<qint32, qint32> GetEdgeValues() const;

    // The names in the lists, in order.
    QStringList BodyPartNames() const;
    // The touch list's selected name (the enhancement takes its parameter files from it in touch mode).
    QString TouchListBodyPart() const;
    // The presets dialog: a saved new body part is appended to both lists, a deleted one removed.
    void AppendBodyPart(const QString &name);
    void RemoveBodyPartAt(int position);

    // The flag the check box LUTState toggles; nothing reads it.
    bool LUTStateFlag = false;

public slots:
    void cmbBodypart_Click();
    void cmdListUp_Click();
    void cmdListDown_Click();
    void lstBodypart_Click();
    void cmdApply_Click();
    void cmdTouchFilterOK_Click() { cmdApply_Click(); }
    void cmdTouchReset_Click();
    void LUTState_Click() { LUTStateFlag = !LUTStateFlag; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QComboBox *m_combo;
    QListWidget *m_list;
    QLabel *m_label;
};
