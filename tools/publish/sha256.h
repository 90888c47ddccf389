// SHA-256 through OpenSSL's libcrypto, for the maker's packs, indexes and
// patch files. Failures raise std::runtime_error (posix_io.h's Fail).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/sha256_digest.h"

struct evp_md_ctx_st;

namespace varnelo::publish {

// SHA-256 over bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  void Update(std::span<const uint8_t> bytes);
  void Update(std::string_view bytes);
  // The digest of everything given; the object is done with after it.
  Sha256Digest Final();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

[[nodiscard]] Sha256Digest Sha256Of(std::string_view bytes);

}  // namespace varnelo::publish
