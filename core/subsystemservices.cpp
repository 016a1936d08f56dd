/*
 * Keeps the program's one slot table, created empty on first use.
 */
#include "subsystemservices.h"

SubsystemServices &Services()
{
    static SubsystemServices services;
    return services;
}

