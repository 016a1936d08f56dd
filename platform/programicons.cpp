/*
 * Turns SVG files into button icons and captions into tooltips. icon() reads and checks a drawing,
 * then gives its bytes to an engine that the returned QIcon owns. The engine renders a size when
 * it is first asked for and keeps the pixmap, so a file changed on disk shows only after icon() is
 * called again.
 */
#include "programicons.h"
#include "programfolder.h"
#include <QAbstractButton>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ProgramIcons {

QString file(const QString &name) { return ProgramFolder::file(QStringLiteral("icons/") + name + QStringLiteral(".svg")); }

namespace {

// Draws the SVG at whatever size a button asks for, when it asks (nothing is rendered up front);
// the disabled look is the drawing in grey, faded.
class SvgIconEngine : public QIconEngine
{
public:
    explicit SvgIconEngine(QByteArray svg) : m_svg(std::move(svg)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        // 24 x 24 pixels in disabled mode gives "24x24/1". The on/off state is left out because it
        // does not change the drawing.
        const QString key = QString::number(size.width()) + 'x' + QString::number(size.height()) + '/' + QString::number(int(mode));
        if (const auto it = m_cache.constFind(key); it != m_cache.constEnd())
            return *it;
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QSvgRenderer renderer(m_svg);
        {
            // The painter lives in its own block because painting must have ended before img is
            // converted and replaced below.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        }
        if (mode == QIcon::Disabled) {
            // Premultiplied colours are already scaled by alpha; plain ARGB lets grey and alpha be
            // changed independently.
            img = img.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < img.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    // Maps grey 0..255 to 128..255, so black becomes mid-grey and white stays
                    // white; an opaque pixel's alpha drops from 255 to 127.
                    const int g = 128 + qGray(line[x]) / 2;
                    line[x] = qRgba(g, g, g, qAlpha(line[x]) / 2);
                }
            }
        }
        const QPixmap pm = QPixmap::fromImage(img);
        m_cache.insert(key, pm);
        return pm;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    // The copy starts with an empty cache and renders its sizes again.
    QIconEngine *clone() const override { return new SvgIconEngine(m_svg); }
    QString key() const override { return QStringLiteral("ProgramSvgIcon"); }
    bool isNull() override { return m_svg.isEmpty(); }

private:
    QByteArray m_svg;
    QHash<QString, QPixmap> m_cache;
};

} // namespace

QIcon icon(const QString &name)
{
    if (name.isEmpty())
        return QIcon();
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QIcon();
    const QByteArray svg = f.readAll();
    // A trial parse here lets a bad drawing end as a null icon instead of an engine that paints
    // nothing.
    if (svg.isEmpty() || !QSvgRenderer(svg).isValid())
        return QIcon();
    return QIcon(new SvgIconEngine(svg));
}

QString tipText(const QString &caption)
{
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&Save && Exit" becomes "Save & Exit": a pair gives one "&" and skips its second half,
        // while a single one is dropped, even at the very end.
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                out += QLatin1Char('&'), ++i;
            continue;
        }
        out += caption[i];
    }
    return out;
}

void decorate(QAbstractButton *button, const QString &name)
{
    if (!button)
        return;
    button->setIcon(icon(name));
    // Takes the caption as it is now; a later change of text needs another call.
    button->setToolTip(tipText(button->text()));
}

} // namespace ProgramIcons
