#pragma once
#include "platform/cvimageenhancement.h"
#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

// The enhancement library as the progress window calls it (CV_ImageEnhancement unless replaced).
using EnhancementLibrary = std::function<qint32(const QString &input, const QString &output, qint32 width,
                                                qint32 height, const QString &parameterFile,
                                                CV_ProgressCallback progress)>;

// The progress bar of the enhancement running now (set by InitalizeSettings, released when the
// run ends). The library calls a plain function, so its progress goes through this reference.
extern QPointer<QProgressBar> EnhancementProgressBar;

// The library's progress function: the bar's maximum becomes total, its value progress. It may be
// called from the thread the library runs on; the bar is updated on the window's thread. Always 0.
qint32 EnhancementProgressCallback(qint32 progress, qint32 total);

// The modal progress window of one enhancement through the library: loaded, given its five values
// (InitalizeSettings), shown modally; 100 ms after it is shown the library runs (on a worker
// thread, so the window keeps drawing its progress), its result is reported and the window closes,
// which ends the modal show. The window cannot be closed while the library runs.
class ProgressForm : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressForm(QWidget *parent = nullptr);
    ~ProgressForm() override;

    QProgressBar *ProgressBar1 = nullptr;
    QLabel *lblImageEnhancement = nullptr;
    QTimer *Timer1 = nullptr; // 100 ms, off until the window is shown

    // The library that Timer1_Timer calls.
    EnhancementLibrary Library = CV_ImageEnhancement;

    // Captions from the language texts ("ProgressForm", "lblImageEnhancement"); failures ignored.
    void Form_Load();
    // Stores the five values and makes ProgressBar1 the enhancement's progress bar.
    void InitalizeSettings(const QString &input, const QString &output, qint32 width, qint32 height,
                           const QString &parameterFile);
    // Once: starts the library with the stored values.
    void Timer1_Timer();

    bool Running() const { return m_running; }
    // The library's result of the last run (-1 before a run ends).
    qint32 Result() const { return m_result; }

    QString InputPath() const { return m_input; }
    QString OutputPath() const { return m_output; }
    qint32 ImageWidth() const { return m_width; }
    qint32 ImageHeight() const { return m_height; }
    QString ParameterFile() const { return m_parameterFile; }

public slots:
    void reject() override; // Escape and the close box: only once the library has returned

protected:
    void showEvent(QShowEvent *event) override; // Form_Activate
    void closeEvent(QCloseEvent *event) override;

private:
    struct Outcome
    {
        qint32 result = -1;
        QString error; // an exception of the library
    };
    void finishRun();
    void reportResult(qint32 r);
    void unloadForm();

    QString m_input, m_output, m_parameterFile;
    qint32 m_width = 0, m_height = 0;
    bool m_running = false;
    bool m_started = false;
    qint32 m_result = -1;
    QFutureWatcher<Outcome> m_watcher;
};
