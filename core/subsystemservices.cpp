#include "subsystemservices.h"

SubsystemServices &Services()
{
    static SubsystemServices services;
    return services;
}

QString MessageText(int index)
{
    if (Services().MessageText)
        return Services().MessageText(index);
    return QString();
}
