/*
 * Fetches the texts the patient windows show, and hides from them whether the language database is
 * open and whether a lookup failed. Each lookup notes the open state, opens the database and
 * closes it again only if it was closed before. A DbTextBatch around several lookups therefore
 * makes them share one opening.
 */
#include "databasetexts.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include <QCoreApplication>

QString DbMessage(int index)
{
    return Messages()[index];
}

// One lookup as its own batch, unless the caller has the language database open already.
QString DbComponentText(const QString &key, const QString &designCaption)
{
    const bool wasOpen = LanguageDatabase().isOpen();
    try {
        OpenLanguageDatabase();
        const QString text = GetComponentText(key);
        if (!wasOpen)
            CloseLanguageDatabase();
        return text;
    } catch (const LanguageError &e) {
        // GetComponentText can throw after the opening succeeded, so this path has to close as
        // well.
        if (!wasOpen)
            CloseLanguageDatabase();
        LogError(e.number(), e.description(), QStringLiteral("DbComponentText ") + key);
        return designCaption;
    }
}

QString DbTitleText(const QString &key)
{
    const bool wasOpen = LanguageDatabase().isOpen();
    try {
        OpenLanguageDatabase();
    } catch (const LanguageError &) {
        return QString();
    }
    const QString text = GetTitleText(key);
    if (!wasOpen)
        CloseLanguageDatabase();
    return text;
}

QString DbAppTitle()
{
    const QString title = AppState().AppTitle;
    return title.isEmpty() ? QStringLiteral("Tavorin") : title;
}

QString DbVersionText()
{
    return QStringLiteral("Version %1.%2.%3").arg(XRAY_VERSION_MAJOR).arg(XRAY_VERSION_MINOR).arg(XRAY_VERSION_PATCH);
}

DbTextBatch::DbTextBatch() : m_wasOpen(LanguageDatabase().isOpen())
{
    try {
        OpenLanguageDatabase();
    } catch (const LanguageError &) {
    }
}

// Closes only what this batch opened, so a batch inside another leaves the outer one's database
// open.
DbTextBatch::~DbTextBatch()
{
    if (!m_wasOpen)
        CloseLanguageDatabase();
}
