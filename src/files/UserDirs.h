#pragma once
// The user's folders by the XDG base directory rules: each variable is taken when it names an absolute path,
// otherwise its fallback under the home folder.
#include <QString>

namespace userdirs {

// $XDG_DATA_HOME, else ~/.local/share.
QString dataHome();
// $XDG_CACHE_HOME, else ~/.cache.
QString cacheHome();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();

// Where checks and bench sessions leave their records: <data home>/kestrelon/records. Records are the maker's,
// kept under one name whatever the program is called.
QString recordsDirectory();

} // namespace userdirs
