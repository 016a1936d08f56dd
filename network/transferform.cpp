/*
 * Shows the progress of a batch as one bar with its percentage. start has to come first with the
 * image count; each UpdateProgress then advances the bar by one and rewrites the text.
 */
#include "transferform.h"
#include "core/language.h"
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

TransferForm::TransferForm(QWidget *owner) : QWidget(owner, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("TransferForm"));
    QString caption;
    try {
        OpenLanguageDatabase();
        caption = GetComponentText(QStringLiteral("TransferForm"));
    } catch (const LanguageError &) {
    }
    CloseLanguageDatabase();
    setWindowTitle(caption);
    pbProgress = new QProgressBar(this);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setTextVisible(true);
    pbProgress->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pbProgress);
    resize(360, 60);
}

void TransferForm::start(int imageCount)
{
    // At least 1, because a range of 0 to 0 would turn the bar into a busy indicator.
    pbProgress->setRange(0, qMax(1, imageCount));
    pbProgress->setValue(0);
    pbProgress->setFormat(percentText(0, imageCount));
}

QString TransferForm::percentText(int value, int maximum)
{
    if (maximum <= 0)
        return QStringLiteral("0 %");
    // With 8 images, one done is 12.5 and gives "12 %"; three done are 37.5 and give "38 %".
    const double percent = (100.0 / maximum) * value;
    return QString::number(static_cast<qint32>(std::nearbyint(percent))) + QStringLiteral(" %"); // half to even
}

void TransferForm::UpdateProgress()
{
    // QProgressBar ignores a value above its maximum, so surplus calls leave the bar full.
    pbProgress->setValue(pbProgress->value() + 1);
    pbProgress->setFormat(percentText(pbProgress->value(), pbProgress->maximum()));
}
