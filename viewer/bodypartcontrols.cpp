/*
 * Keeps a combo box and a touch list of body parts in step and applies the chosen preset to an
 * image. A change of the combo runs cmbBodypart_Click, which stores the position and moves the
 * list; the list's own change then updates the label. A choice made in the list does not travel
 * back to the combo, and the presets are read by the combo's text. Controls and callbacks may be
 * unset, and the handlers check for that before using them.
 */
#include "bodypartcontrols.h"
#include "core/settings.h"
#include "platform/settingsstore.h"
#include "viewer/viewertools.h"
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListWidget>

BodyPartControls::BodyPartControls(QComboBox *cmbBodypart, QListWidget *lstBodypart, QLabel *lblCurFilter,
                                   QObject *parent)
    : QObject(parent), m_combo(cmbBodypart), m_list(lstBodypart), m_label(lblCurFilter)
{
}

void BodyPartControls::Connect()
{
    if (m_combo) {
        connect(m_combo, &QComboBox::currentIndexChanged, this, &BodyPartControls::cmbBodypart_Click);
        m_combo->installEventFilter(this); // cmbBodypart_KeyPress: chosen from its list only
    }
    if (m_list)
        connect(m_list, &QListWidget::currentRowChanged, this, &BodyPartControls::lstBodypart_Click);
}

bool BodyPartControls::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here, so typing and the arrow keys do not change the choice
    // while the combo itself has the focus.
    if (watched == m_combo && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
        return true;
    return QObject::eventFilter(watched, event);
}

void BodyPartControls::FillBodyPartLists()
{
    // Adding names to an empty combo makes position 0 current. If Connect has already run,
    // IsLoading must return true during this method, or cmbBodypart_Click would overwrite the
    // stored position before it is read below.
    const QStringList names = BodyPartPresets::ListedBodyParts();
    if (m_combo)
        m_combo->addItems(names);
    if (m_list)
        m_list->addItems(names);
    // The stored position when it lies below the count (a negative one selects nothing), else the first.
    const int index = Settings().BodypartIndex;
    // With 5 names, 4 stays 4, 7 becomes 0 and -1 stays -1; with no names, 0 becomes -1.
    const int position = index < names.size() ? index : (names.isEmpty() ? -1 : 0);
    if (m_combo)
        m_combo->setCurrentIndex(position < 0 ? -1 : position);
    if (m_list)
        m_list->setCurrentRow(position < 0 ? -1 : position);
}

BodyPartPreset BodyPartControls::GetWindowOffset() const
{
    return BodyPartPresets::ReadPreset(m_combo ? m_combo->currentText() : QString(), "MainForm GetWindowOffset");
}

std::pair<qint32, qint32> BodyPartControls::GetEdgeValues() const
{
    return BodyPartPresets::ReadEdgeValues(m_combo ? m_combo->currentText() : QString(), "MainForm GetEdgeValues");
}

QStringList BodyPartControls::BodyPartNames() const
{
    QStringList out;
    if (m_combo)
        for (int i = 0; i < m_combo->count(); ++i)
            out << m_combo->itemText(i);
    return out;
}

QString BodyPartControls::TouchListBodyPart() const
{
    return m_list && m_list->currentItem() ? m_list->currentItem()->text() : QString();
}

// Both lists take the name at their end, because one position must mean the same body part in
// both.
void BodyPartControls::AppendBodyPart(const QString &name)
{
    if (m_combo)
        m_combo->addItem(name);
    if (m_list)
        m_list->addItem(name);
}

void BodyPartControls::RemoveBodyPartAt(int position)
{
    if (m_combo && position >= 0 && position < m_combo->count())
        m_combo->removeItem(position);
    if (m_list && position >= 0 && position < m_list->count())
        delete m_list->takeItem(position);
}

void BodyPartControls::cmbBodypart_Click()
{
    // Selections made while the main window loads are not written back to the settings.
    if (!m_combo || (IsLoading && IsLoading()))
        return;
    const int position = m_combo->currentIndex();
    Settings().BodypartIndex = qint16(position);
    // Position -1 passes this test too and clears the list's selection.
    if (m_list && position < m_list->count())
        m_list->setCurrentRow(position); // raises lstBodypart_Click
    SaveSetting("PaxScan", "Default", "BodypartIndex", QString::number(position));
}

void BodyPartControls::cmdListUp_Click()
{
    if (m_combo && m_combo->currentIndex() > 0)
        m_combo->setCurrentIndex(m_combo->currentIndex() - 1);
}

void BodyPartControls::cmdListDown_Click()
{
    // With nothing selected (-1) this moves to the first name; an empty combo fails the test,
    // since -1 is not below -1.
    if (m_combo && m_combo->currentIndex() < m_combo->count() - 1)
        m_combo->setCurrentIndex(m_combo->currentIndex() + 1);
}

void BodyPartControls::lstBodypart_Click()
{
    if (m_label)
        m_label->setText(TouchListBodyPart());
}

void BodyPartControls::cmdApply_Click()
{
    // Read before the image is looked up, so problems in the preset file are logged even when no
    // image is displayed.
    const BodyPartPreset p = GetWindowOffset();
    const LibImagePtr img = DisplayedImage ? DisplayedImage() : nullptr;
    if (!img)
        return;
    img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::PresetName, p.Name);
    // The preset holds tenths: 15 gives a strength of 1.5.
    img->setDisplayEdgeStrength(double(p.EdgeStrength) / 10.0);
    img->setDisplayEdgeLength(p.EdgeLength);
    img->setDisplayRotation(p.Rotation);
    img->setDisplayFlip(p.Flip);
    // A quarter turn lays the other pixel spacing along the ruler.
    ViewerTools::UpdateRulerLabel(img);
    img->Redraw();
}

void BodyPartControls::cmdTouchReset_Click()
{
    const LibImagePtr img = CurrentImage ? CurrentImage() : nullptr;
    if (!img)
        return;
    // Just the edge values come from the preset here; rotation and flip keep their present state.
    // Without a preset file both values are 0.
    const auto [strength, length] = GetEdgeValues();
    img->setDisplayEdgeStrength(double(strength) / 10.0);
    img->setDisplayEdgeLength(length);
    if (ResetImages)
        ResetImages();
    // Centred after ResetImages, which restores scroll and zoom and would otherwise undo the
    // position.
    img->Centre();
    img->Redraw();
    if (const LibImagePtr active = ActiveViewerImage ? ActiveViewerImage() : nullptr)
        active->setFitToCell(true);
}
