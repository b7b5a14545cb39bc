#pragma once

#include <string>

namespace rede {

// The application's data folder: $XDG_DATA_HOME/ved.iver.uva (an absolute
// XDG_DATA_HOME only), else ~/.local/share/ved.iver.uva.
std::string applicationSupportFolder();

// Below a data folder such as the one above.
std::string logDirectoriesFolder(const std::string& applicationSupport);
std::string sessionCursorsFolder(const std::string& applicationSupport);

} // namespace rede
