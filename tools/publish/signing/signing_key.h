// The maker's signing key for file lists: ECDSA on P-256 with SHA-256,
// through OpenSSL's libcrypto. Failures raise std::runtime_error with a
// UTF-8 text that names the file and the reason.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace varnelo::publish {

class SigningKey {
 public:
  // Reads the PEM private key in `path`: SEC1 ("EC PRIVATE KEY", also after
  // an "EC PARAMETERS" block) or PKCS#8 ("PRIVATE KEY"), unencrypted, of the
  // named curve P-256 (prime256v1). Refuses every other key.
  static SigningKey Load(const std::string& path);

  // Makes a new P-256 key and writes it as unencrypted PKCS#8 PEM into the
  // new file `path` (mode 0600). An existing file, or anything else at
  // `path`, is never replaced.
  static SigningKey CreateInNewFile(const std::string& path);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  // The signature over the SHA-256 of `message`: r then s, 32 bytes each,
  // big-endian.
  std::string Sign(std::string_view message) const;

  // The public key's DER SubjectPublicKeyInfo (kP256SpkiSize bytes), as a
  // key rotation names it.
  std::string PublicKeyDer() const;

  // The public key as VARNELO_LIST_PUBLIC_KEY takes it: the Base64 of its DER
  // SubjectPublicKeyInfo, one line.
  std::string PublicKeyBase64() const;

 private:
  struct Key;
  explicit SigningKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// Whether `signature_r_s` (r then s, 32 bytes each) is the signature of the
// P-256 key whose DER SubjectPublicKeyInfo is `public_key_der` over the
// SHA-256 of `message`. False for a key or signature of another form.
[[nodiscard]] bool SignatureVerifies(std::string_view public_key_der, std::string_view message,
                                     std::string_view signature_r_s);

}  // namespace varnelo::publish
