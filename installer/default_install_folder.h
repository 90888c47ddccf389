// The folder a first install offers and takes without /D=: the machine's
// Program Files where this process may create a folder there, else the
// user's own programs folder (install_folder.h's rule).
#pragma once

#include <string>

#include "installer/install_folder.h"

namespace varnelo {

// The facts as this machine and process show them; Program Files is tried
// (a folder made and removed at once).
DefaultFolderFacts ReadDefaultFolderFacts();

// ChooseDefaultInstallFolder(ReadDefaultFolderFacts()).
std::u16string DefaultInstallFolder();

}  // namespace varnelo
