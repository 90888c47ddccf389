// The cryptography API loaded at run time, and P-256 signatures checked
// through it against known answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>

#include "platform/crypto/cng.h"
#include "platform/crypto/ecdsa_p256.h"
#include "common/base64.h"
#include "format/signed_list.h"
#include "platform/win_text.h"
#include "tests/signed_list_sample.h"
#include "update/result_failures.h"

namespace varnelo {
namespace {

using std::string_literals::operator""s;

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string Hex(const Sha256Digest& digest) {
  std::string hex;
  for (const uint8_t b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 0xF];
  }
  return hex;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Known answers made once with the openssl command line (OpenSSL 3.0):
//   openssl ecparam -name prime256v1 -genkey -noout -out a.pem   (and b.pem)
//   openssl ec -in a.pem -pubout -outform DER | base64 -w0     -> kKeyA
//   openssl dgst -sha256 -sign a.pem -out a.sig message         -> kSignatureA
// where `message` holds kMessage; the DER signature (SEQUENCE of the INTEGERs
// r and s) was written out as r then s, each left-padded to 32 bytes, and
// checked with `openssl dgst -sha256 -verify`.
// The message is the signed part of a list: {"files": {"a": <MD5 of "a">},
// "published": 1700000000.
const std::string kMessage = test::kSampleSignedPart;
constexpr std::string_view kKeyA =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEjx178ux0xlximbrOdEHF5cFWnk"
    "NNoWx5ZwBhPmBIIQ2MRF7m19KYP5a08moiOZVKWmfz/iIdIfqLJaqLK+dcxQ==";
constexpr std::string_view kSignatureA =
    "3519523689a9fe1af1a4a0e3f648f7ce5207ed09f5e20e0936d9d8b3b0544d05"
    "df27f3d9dd6f3cd7278b6d95e2515b3bc667b69cfae7aa4f63d986a2b17aca6a";
constexpr std::string_view kKeyB =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE5x7B1Q6ZPeKhB6vXWC7vemhy13"
    "oT33xxcdeNRj627xahAuU8/Z3/W0rwQIExBQF4yeGQcIWX9RzZZxx1YlGS/A==";
constexpr std::string_view kSignatureB =
    "22f5e464f08e06c6ff9fdc56e8118707dd7f6e66cf6e62e41b32eb80a935a852"
    "9e9b2b31f236c5045c4f31a71b0f0c7370d091581e59e8e9cfc65abcad1b1e0e";

std::string FlipBit(std::string_view bytes, size_t bit) {
  std::string flipped;
  for (size_t i = 0; i < bytes.size(); ++i) {
    flipped += static_cast<char>(i == bit / 8 ? bytes[i] ^ (1 << (bit % 8)) : bytes[i]);
  }
  return flipped;
}

TEST(Cng, LoadsEveryFunctionFromTheSystemFolder) {
  const CngFunctions* cng = Cng();
  ASSERT_NE(cng, nullptr);
  for (const void* f : {reinterpret_cast<const void*>(cng->OpenAlgorithmProvider),
                        reinterpret_cast<const void*>(cng->CloseAlgorithmProvider),
                        reinterpret_cast<const void*>(cng->GetProperty),
                        reinterpret_cast<const void*>(cng->CreateHash),
                        reinterpret_cast<const void*>(cng->HashData),
                        reinterpret_cast<const void*>(cng->FinishHash),
                        reinterpret_cast<const void*>(cng->DestroyHash),
                        reinterpret_cast<const void*>(cng->ImportKeyPair),
                        reinterpret_cast<const void*>(cng->DestroyKey),
                        reinterpret_cast<const void*>(cng->VerifySignature)}) {
    EXPECT_NE(f, nullptr);
  }
  EXPECT_EQ(Cng(), cng);

  const HMODULE module = ::GetModuleHandleW(L"bcrypt.dll");
  ASSERT_NE(module, nullptr);
  wchar_t loaded[MAX_PATH], system[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(module, loaded, MAX_PATH), 0u);
  ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(Lower(loaded), Lower(std::wstring(system) + L"\\bcrypt.dll"));
}

// What of the system's cryptography cannot be had is said by the call that
// failed, with the system's error: a library that is not there, one without
// the functions, an algorithm no provider has. The run's failure carries
// both, as its own kind, whatever it was checking.
TEST(Cng, SaysWhichCallFailed) {
  const auto load = [](const wchar_t* file_name) {
    CngFunctions functions;
    std::optional<CngFailure> failure = LoadCngFunctions(file_name, functions);
    if (failure) {
      EXPECT_EQ(functions.OpenAlgorithmProvider, nullptr);
    }
    return failure;
  };
  const struct {
    const char* name;
    std::optional<CngFailure> failure;
    std::wstring call;       // its start; empty: none
    uint32_t system_error;   // 0: any but 0
  } cases[] = {
      {"the library", load(L"bcrypt.dll"), L"", 0},
      {"no such library", load(L"varnelo-no-such-library.dll"),
       L"LoadLibrary varnelo-no-such-library.dll", ERROR_MOD_NOT_FOUND},
      {"a library without the functions", load(L"version.dll"),
       L"GetProcAddress BCryptOpenAlgorithmProvider", ERROR_PROC_NOT_FOUND},
      {"SHA-256", CngAlgorithmFailure(BCRYPT_SHA256_ALGORITHM), L"", 0},
      {"ECDSA P-256", CngAlgorithmFailure(BCRYPT_ECDSA_P256_ALGORITHM), L"", 0},
      {"no such algorithm", CngAlgorithmFailure(L"VARNELO-NO-SUCH-ALGORITHM"),
       L"BCryptOpenAlgorithmProvider VARNELO-NO-SUCH-ALGORITHM: status 0x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.call.empty()) {
      EXPECT_FALSE(c.failure.has_value()) << WideToUtf8(c.failure->call);
      continue;
    }
    ASSERT_TRUE(c.failure.has_value());
    EXPECT_TRUE(c.failure->call.starts_with(c.call)) << WideToUtf8(c.failure->call);
    if (c.system_error != 0) {
      EXPECT_EQ(c.failure->system_error, c.system_error);
    } else {
      EXPECT_NE(c.failure->system_error, 0u);
    }
    const RunFailure run = CryptoFailure(*c.failure);
    EXPECT_EQ(run.error, RunError::kCryptoUnavailable);
    EXPECT_EQ(run.path, L"bcrypt.dll");
    EXPECT_EQ(run.detail, c.failure->call);
    EXPECT_EQ(run.system_error, c.failure->system_error);
  }
  EXPECT_FALSE(CngLoadFailure().has_value());
}

TEST(Cng, Sha256KnownAnswers) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::optional<Sha256Digest> digest = Sha256Of(c.message);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(Hex(*digest), c.digest);
  }
  // Fed in pieces, the same digest.
  Sha256Hasher hasher;
  ASSERT_TRUE(hasher.Add("abcdbcdecdefdefgefghfghighijhijk", 32));
  ASSERT_TRUE(hasher.Add("", 0));
  ASSERT_TRUE(hasher.Add("ijkljklmklmnlmnomnopnopq", 24));
  const std::optional<Sha256Digest> digest = hasher.Finish();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(Hex(*digest), cases[2].digest);
  EXPECT_FALSE(hasher.Finish().has_value());
}

TEST(EcdsaP256, KnownSignatures) {
  const std::string key_a = DecodeBase64(kKeyA).value();
  const std::string key_b = DecodeBase64(kKeyB).value();
  const std::string signature_a = FromHex(kSignatureA);
  const std::string signature_b = FromHex(kSignatureB);
  ASSERT_EQ(key_a.size(), kP256SpkiSize);
  ASSERT_EQ(signature_a.size(), kP256SignatureSize);

  struct Case {
    const char* what;
    std::string key;
    std::string message;
    std::string signature;
    SignatureCheck expected;
  };
  const Case cases[] = {
      {"A's signature", key_a, kMessage, signature_a, SignatureCheck::kValid},
      {"B's signature", key_b, kMessage, signature_b, SignatureCheck::kValid},
      {"first message bit flipped", key_a, FlipBit(kMessage, 0), signature_a,
       SignatureCheck::kInvalid},
      {"a bit of the published time flipped", key_a, FlipBit(kMessage, 8 * kMessage.size() - 1),
       signature_a, SignatureCheck::kInvalid},
      {"one more byte", key_a, kMessage + "\x00"s, signature_a, SignatureCheck::kInvalid},
      {"bit of r flipped", key_a, kMessage, FlipBit(signature_a, 100), SignatureCheck::kInvalid},
      {"bit of s flipped", key_a, kMessage, FlipBit(signature_a, 8 * 32 + 3),
       SignatureCheck::kInvalid},
      {"r and s swapped", key_a, kMessage, signature_a.substr(32) + signature_a.substr(0, 32),
       SignatureCheck::kInvalid},
      {"B's signature under A's key", key_a, kMessage, signature_b, SignatureCheck::kInvalid},
      {"A's signature under B's key", key_b, kMessage, signature_a, SignatureCheck::kInvalid},
      {"zero signature", key_a, kMessage, std::string(64, '\0'), SignatureCheck::kInvalid},
      {"signature of 63 bytes", key_a, kMessage, signature_a.substr(1), SignatureCheck::kInvalid},
      {"signature of 65 bytes", key_a, kMessage, "\x00"s + signature_a, SignatureCheck::kInvalid},
      {"key without its last byte", key_a.substr(0, 90), kMessage, signature_a,
       SignatureCheck::kBadKey},
      {"another curve's id", FlipBit(key_a, 8 * 22), kMessage, signature_a,
       SignatureCheck::kBadKey},
      {"point not in uncompressed form", FlipBit(key_a, 8 * 26 + 1), kMessage, signature_a,
       SignatureCheck::kBadKey},
      {"empty key", "", kMessage, signature_a, SignatureCheck::kBadKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignatureCheck check = VerifyP256Signature(c.key, c.message, c.signature);
    EXPECT_EQ(check, c.expected) << to_string(check);
  }
}

TEST(EcdsaP256, PointOffTheCurveIsNeverValid) {
  // Y changed in its last bit: no longer a point of the curve. Windows
  // refuses it at import (kBadKey), Wine only when verifying (kInvalid);
  // either way the signature must not pass.
  const std::string key = FlipBit(DecodeBase64(kKeyA).value(), 8 * 90);
  const SignatureCheck result = VerifyP256Signature(key, kMessage, FromHex(kSignatureA));
  EXPECT_TRUE(result == SignatureCheck::kBadKey || result == SignatureCheck::kInvalid)
      << to_string(result);
}

}  // namespace
}  // namespace varnelo
