#pragma once
#include <QWidget>

class QProgressBar;

// The progress window of a send batch: one bar with the percentage drawn inside.
class TransferForm : public QWidget
{
    Q_OBJECT
public:
    explicit TransferForm(QWidget *owner);
    void start(int imageCount);
    // One image done: value + 1, text = percentage rounded half to even, " %".
    void UpdateProgress();
    static QString percentText(int value, int maximum);

    QProgressBar *pbProgress = nullptr;
};
