#include "importservices.h"

// The one shared set of slots, created empty at the first call.
ImportServices &Imports()
{
    static ImportServices services;
    return services;
}
