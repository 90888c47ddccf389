/*
 * Computes SHA-256 through one OpenSSL digest context that the constructor starts, Update feeds
 * and Final closes; the calls must come in that order, and each digest needs a fresh object. A
 * step that OpenSSL reports as failed goes to Fail, so only a complete digest is returned.
 */
#include "tools/publish/sha256.h"

#include <openssl/evp.h>

#include "tools/publish/posix_io.h"

namespace varnelo::publish {

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    Fail("SHA-256 is not available from OpenSSL");
  }
}

void Sha256::Update(std::span<const uint8_t> bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) Fail("SHA-256 failed");
}

void Sha256::Update(std::string_view bytes) {
  Update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    Fail("SHA-256 failed");
  }
  return digest;
}

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.Final();
}

}  // namespace varnelo::publish
