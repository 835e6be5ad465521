/*
 * Formats the build constants as a tab-aligned block; one arg() call fills all places, so a "%1"
 * inside a value stays.
 */
#include "buildinfo.h"

QString shellBuildInfo()
{
    return QStringLiteral("** Build information\n"
                          "\tTime:     \t%1\n"
                          "\tRC Tag:   \t%2\n"
                          "\tRevision: \t%3\n")
        .arg(QString::fromUtf8(kBuildTimeStamp), QString::fromUtf8(kBuildRcTag),
             QString::fromUtf8(kBuildRevision));
}
