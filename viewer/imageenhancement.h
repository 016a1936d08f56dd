#pragma once
#include "platform/libimage.h"
#include "viewer/progressform.h"
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>

class MainWindow;
class QAction;
class QPushButton;
struct SubsystemServices;

// The image enhancement: an enhanced copy of the image the main viewer shows, at the strength
// Index 0 weak, 1 medium, 2 strong. The displayed image goes (with "<preset> Enhancement <strength>"
// as its preset name) to the working input "<program folder>/Export/<uid>.dcm"; the enhancement
// step writes "<program folder>/scans/<uid>.dcm", which the scan watcher imports as a new image of
// the study. The step is the library (ExEdge 0: the modal ProgressForm, awaited; the working input
// is deleted afterwards) or the outside program "<program folder>/edge.exe" (ExEdge 1: its job in
// "<program folder>/edge.def", started and not awaited).
//
// cmdImgEnhancement_Click is the one entry of every trigger. The main window holds one
// (MainWindow::Enhancement); its constructor connects the menu entries mnuImageFilterWeak/Medium/
// Strong, the buttons cmdImgEnhancement(0..2) and the touch buttons cmdTouchFilterSoft/Medium/
// Strong (nobody else connects those), and RegisterImageEnhancementServices hands it to the
// import (the automatic filter of a body-part preset).
class ImageEnhancement : public QObject
{
    Q_OBJECT
public:
    // The menu entries and buttons that start it (the main window's).
    struct Triggers
    {
        QAction *mnuImageFilterWeak = nullptr, *mnuImageFilterMedium = nullptr, *mnuImageFilterStrong = nullptr;
        QPushButton *cmdImgEnhancement[3] = {};
        QPushButton *cmdTouchFilterSoft = nullptr, *cmdTouchFilterMedium = nullptr, *cmdTouchFilterStrong = nullptr;
    };
    ImageEnhancement(MainWindow *form, const Triggers &triggers, QObject *parent = nullptr);

    // The enhancement of the image on show. Returns when the progress window has closed (ExEdge 0)
    // or right after edge.exe was started (ExEdge 1). Nothing when the main viewer is empty. A call
    // that arrives while an enhancement runs (the automatic filter of an import during the
    // library's run) is carried out once that one has ended.
    void cmdImgEnhancement_Click(qint16 Index);

    // The parameter file name ("\enhancement_weak.par" ...) and the label ("Enhancement weak" ...)
    // of a strength; "" outside 0..2.
    static QString ParameterFileName(int index);
    static QString StrengthLabel(int index);
    // The five lines of edge.def, each ended by CR LF.
    static QByteArray EdgeJobText(const QString &input, const QString &output, qint32 width, qint32 height,
                                  const QString &parameterFile);

    // ---- seams (set to the main window's parts by the constructor; tests replace them) ----
    // The main window's UpdateDicomImages without an image.
    std::function<void()> UpdateDicomImages;
    // The selected body part: lstBodypart with TouchScreen 1, else cmbBodypart.
    std::function<QString()> BodyPart;
    // Starts a program with no arguments in a folder; the process id, 0 when it did not start.
    std::function<qint32(const QString &program, const QString &folder)> StartProgram;
    // The library the progress window runs.
    EnhancementLibrary Library = CV_ImageEnhancement;

    bool Running() const { return m_running; }

private:
    void runOnce(qint16 index);

    MainWindow *m_form;
    bool m_running = false;
    QList<qint16> m_queued;
};

// Fills the import's slot (the automatic filter) with the main window's enhancement.
void RegisterImageEnhancementServices(SubsystemServices &s);
