// varnelo-md5-file-bench: the installer's file digest (MD5File) of one file,
// timed, for scripts/bench.
//
//   varnelo-md5-file-bench FILE [ROUNDS]
//
// Takes the digest ROUNDS times (default 3; the first also brings the file
// into the page cache) and prints the best throughput in MB/s (10^6 bytes/s):
//   md5file bytes=... best_ms=... mb_s=... digest=...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "common/hex_text.h"
#include "platform/md5_file.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: varnelo-md5-file-bench FILE [ROUNDS]\n");
    return 2;
  }
  const std::wstring file = argv[1];
  const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &info)) {
    std::fprintf(stderr, "varnelo-md5-file-bench: cannot read the file's size\n");
    return 1;
  }
  const double bytes = static_cast<double>(
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  LARGE_INTEGER frequency{};
  ::QueryPerformanceFrequency(&frequency);
  double best = 1e300;
  varnelo::Md5Digest digest{};
  for (int r = 0; r < rounds; ++r) {
    LARGE_INTEGER start{}, end{};
    ::QueryPerformanceCounter(&start);
    const DWORD error = varnelo::MD5File(file, digest);
    ::QueryPerformanceCounter(&end);
    if (error != 0) {
      std::fprintf(stderr, "varnelo-md5-file-bench: cannot read the file (error %lu)\n",
                   static_cast<unsigned long>(error));
      return 1;
    }
    best = std::min(best, static_cast<double>(end.QuadPart - start.QuadPart) /
                              static_cast<double>(frequency.QuadPart));
  }
  std::printf("md5file bytes=%.0f best_ms=%.1f mb_s=%.1f digest=%s\n", bytes, best * 1e3,
              bytes / best / 1e6, varnelo::HexText(digest).c_str());
  return 0;
}
