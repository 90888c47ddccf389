// varnelo-md5-vs-openssl: the MD5 core against OpenSSL's MD5, in one process
// on one buffer, for scripts/bench. Build it without sanitizers (the
// benchmark's own build folder) so both sides are optimised alike.
//
//   varnelo-md5-vs-openssl [MIB] [ROUNDS]
//
// Hashes a MIB-MiB buffer (default 256) ROUNDS times (default 7) with each,
// in turns, and prints the best throughput of each in MB/s (10^6 bytes/s):
//   md5 core_mb_s=... openssl_mb_s=... ratio=... digest=...
// Exit code 1 when the two digests differ.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/hex_text.h"
#include "common/md5.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that neither side can shortcut: an xorshift sequence.
std::vector<uint8_t> MakeData(size_t size) {
  std::vector<uint8_t> data(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    data[i] = static_cast<uint8_t>(x >> 24);
  }
  return data;
}

// The buffer is fed in 4 MiB pieces, as the streamed file digest feeds it
// (MD5Update takes 32-bit lengths).
constexpr size_t kPiece = 4u << 20;

varnelo::Md5Digest CoreDigest(const std::vector<uint8_t>& data) {
  varnelo::Md5Context context;
  varnelo::MD5Init(context);
  for (size_t i = 0; i < data.size(); i += kPiece) {
    varnelo::MD5Update(context, data.data() + i,
                       static_cast<uint32_t>(std::min(kPiece, data.size() - i)));
  }
  varnelo::Md5Digest digest{};
  varnelo::MD5Final(context, digest);
  return digest;
}

varnelo::Md5Digest OpenSslDigest(const std::vector<uint8_t>& data) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  for (size_t i = 0; i < data.size(); i += kPiece) {
    EVP_DigestUpdate(context, data.data() + i, std::min(kPiece, data.size() - i));
  }
  varnelo::Md5Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  return digest;
}

template <typename Digest>
double MegabytesPerSecond(const std::vector<uint8_t>& data, Digest digest,
                          varnelo::Md5Digest& result) {
  const auto start = Clock::now();
  result = digest(data);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(data.size()) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (mib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: varnelo-md5-vs-openssl [MIB] [ROUNDS]\n");
    return 2;
  }
  const std::vector<uint8_t> data = MakeData(mib << 20);
  double core_best = 0, openssl_best = 0;
  varnelo::Md5Digest core{}, openssl{};
  for (int r = 0; r < rounds; ++r) {
    core_best = std::max(core_best, MegabytesPerSecond(data, CoreDigest, core));
    openssl_best = std::max(openssl_best, MegabytesPerSecond(data, OpenSslDigest, openssl));
  }
  std::printf("md5 bytes=%zu rounds=%d core_mb_s=%.1f openssl_mb_s=%.1f ratio=%.3f digest=%s\n",
              data.size(), rounds, core_best, openssl_best, core_best / openssl_best,
              varnelo::HexText(core).c_str());
  if (core != openssl) {
    std::printf("digests differ: openssl %s\n", varnelo::HexText(openssl).c_str());
    return 1;
  }
  return 0;
}
