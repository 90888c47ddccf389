// The repository host and the maker's key this program is built for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "format/list_trust.h"
#include "http/host_port.h"

namespace varnelo {

// The compiled-in setting VARNELO_REPOSITORY_HOST: repository_setting.cpp is
// compiled into each program with the host it is built for.
HostPort ConfiguredRepositoryHost();

// The compiled-in setting VARNELO_REPOSITORY_MIRRORS: the hosts asked, in
// order, when a resource fails on the repository host (the build refuses a
// malformed list; one that does not parse gives none).
std::vector<HostPort> ConfiguredRepositoryMirrors();

// The compiled-in setting VARNELO_FETCH_CONNECTIONS: how many archives a run
// fetches at once (1-6; the build refuses anything else).
size_t ConfiguredFetchConnections();

// The compiled-in setting VARNELO_LIST_PUBLIC_KEY, decoded: the DER
// SubjectPublicKeyInfo of the maker's daily P-256 key (empty when lists are
// not checked) and of the backup key after a comma (empty without one). A key
// that does not decode (the build refuses one) gives a key that nothing
// matches, so runs fail closed.
MakerKeys ConfiguredListKeys();

}  // namespace varnelo
