// The user's folders (UserDirs.h).
#include "files/UserDirs.h"

#include <QDir>

namespace userdirs {
namespace {

QString fromEnvironment(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value is invalid by the rules and ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback));
}

} // namespace

QString dataHome()
{
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

QString cacheHome()
{
    return fromEnvironment("XDG_CACHE_HOME", ".cache");
}

QString configHome()
{
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

QString recordsDirectory()
{
    return dataHome() + QStringLiteral("/kestrelon/records");
}

} // namespace userdirs
