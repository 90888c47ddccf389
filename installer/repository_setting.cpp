// The repository host this program is built for (CMake: VARNELO_REPOSITORY_HOST).
#include "installer/repository_setting.h"

#ifndef VARNELO_REPOSITORY_HOST
#error "VARNELO_REPOSITORY_HOST must name the repository host"
#endif

namespace varnelo {

RepositoryHost ConfiguredRepositoryHost() { return ParseRepositoryHost(VARNELO_REPOSITORY_HOST); }

}  // namespace varnelo
