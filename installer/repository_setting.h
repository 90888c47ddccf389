// The repository host this program is built for.
#pragma once

#include "update/repository.h"

namespace varnelo {

// The compiled-in setting VARNELO_REPOSITORY_HOST: repository_setting.cpp is
// compiled into each program with the host it is built for.
RepositoryHost ConfiguredRepositoryHost();

}  // namespace varnelo
