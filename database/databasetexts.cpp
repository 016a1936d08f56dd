#include "databasetexts.h"
#include "core/appstate.h"
#include <QCoreApplication>

// Until the language texts are loaded by the core, the English texts of the messages these
// windows show and the design captions stand in.
QString DbMessage(int index)
{
    switch (index) {
    case 6: return QStringLiteral("Please fill in the patient field:");
    case 41: return QStringLiteral("Please fill in the following fields:");
    case 42: return QStringLiteral("This patient already exists in the database. Overwrite the patient data?");
    default: return QString();
    }
}

QString DbComponentText(const QString &, const QString &designCaption) { return designCaption; }

QString DbTitleText(const QString &) { return QString(); }

QString DbAppTitle()
{
    const QString title = AppState().AppTitle;
    return title.isEmpty() ? QStringLiteral("Tavorin") : title;
}

QString DbVersionText()
{
    return QStringLiteral("Version %1.%2.%3").arg(XRAY_VERSION_MAJOR).arg(XRAY_VERSION_MINOR).arg(XRAY_VERSION_PATCH);
}
