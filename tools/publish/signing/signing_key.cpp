/*
 * Loads or makes a P-256 private key and turns it into signatures and an encoded public key. Load
 * and CreateInNewFile both end with a key on that curve, which Sign and PublicKeyDer count on.
 * Sign converts OpenSSL's DER signature into fixed r and s fields, and SignatureVerifies converts
 * them back to DER before it asks OpenSSL. OpenSSL queues its errors per thread; OpenSslReason
 * empties that queue as it reads it, so that an old error does not explain a later failure.
 */
#include "tools/publish/signing/signing_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstring>

#include "common/base64.h"
#include "common/utf8.h"
#include "format/p256_key.h"
#include "tools/publish/posix_io.h"

namespace varnelo::publish {

namespace {

constexpr size_t kScalarSize = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using UniqueBio = std::unique_ptr<BIO, BioFree>;

// OpenSSL's reason for the last failure, and its error queue emptied.
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Called by OpenSSL for the passphrase of an encrypted key: there is none
// to give, and the flag tells the refusal apart from a damaged file.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // -1 tells OpenSSL that no passphrase came, so the read gives no key and Load then looks at the
  // flag. With no callback at all, OpenSSL would ask on the terminal.
  return -1;
}

std::string Quoted(const std::string& path) { return "\"" + PrintableUtf8(path) + "\""; }

}  // namespace

struct SigningKey::Key {
  UniquePkey pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
// Defaulted here and not in the header, since destroying the unique_ptr needs the complete Key. A
// moved-from SigningKey has a null key_, so Sign and PublicKeyDer must not be called on it.
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::Load(const std::string& path) {
  const std::string pem = ReadWholeFile(path);
  // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged until
  // the key is read.
  UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) Fail("out of memory");
  bool passphrase_asked = false;
  UniquePkey pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, &passphrase_asked));
  if (!pkey) {
    const std::string reason = OpenSslReason();
    if (passphrase_asked) {
      Fail("the signing key " + Quoted(path) +
           " is encrypted; give it unencrypted (and keep it offline instead)");
    }
    Fail("the signing key " + Quoted(path) +
         " holds no PEM private key (\"EC PRIVATE KEY\" or \"PRIVATE KEY\"): " + reason);
  }
  char group[64] = {};
  size_t group_length = 0;
  // An RSA key, say, stops at the first test and is reported by its type name; an EC key on
  // secp384r1 gets as far as the comparison and is reported by its curve.
  if (!EVP_PKEY_is_a(pkey.get(), "EC") ||
      EVP_PKEY_get_group_name(pkey.get(), group, sizeof group, &group_length) != 1 ||
      std::strcmp(group, SN_X9_62_prime256v1) != 0) {
    ERR_clear_error();
    const std::string what =
        EVP_PKEY_is_a(pkey.get(), "EC")
            ? std::string("an EC key of the curve ") +
                  (group[0] != '\0' ? group : "given by explicit parameters")
            : std::string("a key of type ") + EVP_PKEY_get0_type_name(pkey.get());
    Fail("the signing key " + Quoted(path) + " is " + what +
         "; lists are signed with ECDSA P-256 (prime256v1) keys only");
  }
  return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

SigningKey SigningKey::CreateInNewFile(const std::string& path) {
  UniquePkey pkey(EVP_EC_gen(SN_X9_62_prime256v1));
  if (!pkey) Fail("cannot make a P-256 key: " + OpenSslReason());
  UniqueBio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail("cannot write the key as PEM: " + OpenSslReason());
  }
  char* data = nullptr;
  // data points into the BIO's own memory, so bio must live until the file is written. A failed
  // write raises before the return, so no caller gets a key that was not saved.
  const long size = BIO_get_mem_data(bio.get(), &data);
  WriteNewPrivateFile(path, std::string_view(data, static_cast<size_t>(size)));
  return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

std::string SigningKey::Sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  size_t der_size = 0;
  // Asked with a null buffer, OpenSSL gives only the largest size the DER may take; for P-256 that
  // is 72 bytes.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &der_size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    Fail("cannot sign the file list: " + OpenSslReason());
  }
  std::string der(der_size, '\0');
  // This call does the signing and sets der_size to the bytes really written, for example 70. der
  // keeps its first length, so the parsing below must go by der_size.
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &der_size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    Fail("cannot sign the file list: " + OpenSslReason());
  }
  // OpenSSL gives the DER SEQUENCE of the INTEGERs r and s, each as short as
  // its value; the list carries both as fixed 32-byte fields.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> signature(
      d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_size)));
  if (!signature) Fail("cannot read OpenSSL's signature: " + OpenSslReason());
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to the signature object, so they are not freed here.
  ECDSA_SIG_get0(signature.get(), &r, &s);
  std::string r_s(2 * kScalarSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(r_s.data());
  // BN_bn2binpad pads on the left with zeros: an r of 31 bytes becomes one zero byte and those 31.
  // It returns -1 for a number too large for the field.
  if (BN_bn2binpad(r, out, kScalarSize) != static_cast<int>(kScalarSize) ||
      BN_bn2binpad(s, out + kScalarSize, kScalarSize) != static_cast<int>(kScalarSize)) {
    Fail("OpenSSL's signature does not fit 32-byte fields");
  }
  return r_s;
}

std::string SigningKey::PublicKeyDer() const {
  unsigned char* der = nullptr;
  // With a null der OpenSSL allocates the buffer itself; it is copied into bytes and then given
  // back with OPENSSL_free.
  const int der_size = i2d_PUBKEY(key_->pkey.get(), &der);
  if (der_size <= 0) Fail("cannot encode the public key: " + OpenSslReason());
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(der_size));
  OPENSSL_free(der);
  // Load() takes P-256 keys only, and OpenSSL writes their points
  // uncompressed.
  if (!IsP256PublicKeyDer(bytes)) Fail("OpenSSL encoded the public key in an unexpected form");
  return bytes;
}

std::string SigningKey::PublicKeyBase64() const { return EncodeBase64(PublicKeyDer()); }

bool SignatureVerifies(std::string_view public_key_der, std::string_view message,
                       std::string_view signature_r_s) {
  // Checking the length first keeps the two 32-byte reads below inside the signature.
  if (!IsP256PublicKeyDer(public_key_der) || signature_r_s.size() != 2 * kScalarSize) {
    return false;
  }
  const auto* cursor = reinterpret_cast<const unsigned char*>(public_key_der.data());
  const UniquePkey pkey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(public_key_der.size())));
  std::unique_ptr<ECDSA_SIG, EcdsaSigFree> signature(ECDSA_SIG_new());
  const auto* r_s = reinterpret_cast<const unsigned char*>(signature_r_s.data());
  BIGNUM* r = BN_bin2bn(r_s, kScalarSize, nullptr);
  BIGNUM* s = BN_bin2bn(r_s + kScalarSize, kScalarSize, nullptr);
  // ECDSA_SIG_set0 takes both numbers only when it succeeds.
  if (!pkey || !signature || r == nullptr || s == nullptr ||
      ECDSA_SIG_set0(signature.get(), r, s) != 1) {
    // ECDSA_SIG_set0 was not reached or it failed, so both numbers are still owned here; BN_free
    // accepts null.
    BN_free(r);
    BN_free(s);
    ERR_clear_error();
    return false;
  }
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(signature.get(), &der);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  // Only 1 means a match: EVP_DigestVerify gives 0 for a signature that does not fit and may give
  // a negative number for an error, and both count as false.
  const bool verified =
      der_size > 0 && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(context.get(), der, static_cast<size_t>(der_size),
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  OPENSSL_free(der);
  ERR_clear_error();
  return verified;
}

}  // namespace varnelo::publish
