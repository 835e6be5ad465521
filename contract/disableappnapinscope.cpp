/*
 * Gives the guard empty construction and destruction and reports the activity interface as absent.
 */
#include "disableappnapinscope.h"

DisableAppNapInScope::DisableAppNapInScope() = default;
DisableAppNapInScope::~DisableAppNapInScope() = default;

bool DisableAppNapInScope::hasAppNap()
{
    return false;
}
