/*
 * Holds the one shared application state, created on first use, and builds the version text.
 */
#include "appstate.h"

ApplicationState &AppState()
{
    static ApplicationState state;
    return state;
}

QString BuildVersionText()
{
    return QStringLiteral("Version %1.%2.%3").arg(XRAY_VERSION_MAJOR).arg(XRAY_VERSION_MINOR).arg(XRAY_VERSION_PATCH);
}
