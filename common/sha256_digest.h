// A SHA-256 digest as bytes: what the repository's binary documents carry
// (the pack index, the list's timestamp, binary patches), what the system's
// hashing gives (platform/cng.h) and what the publisher computes.
#pragma once

#include <array>
#include <cstdint>

namespace varnelo {

using Sha256Digest = std::array<uint8_t, 32>;

}  // namespace varnelo
