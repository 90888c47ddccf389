// Throughput of the inner loops of a run: the MD5 core over a large buffer,
// the file list reader over a list of many entries, the remote name codec.
// Built in the native preset, which carries the sanitizers; for figures
// without them configure a build of its own and compare ratios within a run:
//   cmake --preset native -B build/bench -DVARNELO_SANITIZE=OFF
//   cmake --build build/bench --target varnelo_core_bench
//   build/bench/tests/bench/varnelo_core_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/md5.h"
#include "common/msgpack_reader.h"
#include "format/file_list_reader.h"
#include "format/remote_name.h"

namespace varnelo {
namespace {

void BM_MD5Update(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    Md5Context context;
    MD5Init(context);
    MD5Update(context, data.data(), static_cast<uint32_t>(data.size()));
    Md5Digest digest{};
    MD5Final(context, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5Update)->Arg(64 << 10)->Arg(16 << 20);

// One block through the compression function alone: its cost per 64 bytes.
void BM_MD5Transform(benchmark::State& state) {
  uint8_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i * 37 + 1);
  uint32_t digest_state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  for (auto _ : state) {
    MD5Transform(block, digest_state);
    benchmark::DoNotOptimize(digest_state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_MD5Transform);

// A list as the publisher writes it: map 32 of str 8 keys and str 8 digests.
std::string MakeList(uint32_t entries) {
  std::string doc =
      "\x81\xA5"
      "files";
  doc += '\xDF';
  for (int shift = 24; shift >= 0; shift -= 8) doc += static_cast<char>(entries >> shift);
  for (uint32_t i = 0; i < entries; ++i) {
    const std::string key =
        "data\\folder" + std::to_string(i % 97) + "\\file" + std::to_string(i) + ".dll";
    doc += '\xD9';
    doc += static_cast<char>(key.size());
    doc += key;
    doc += "\xD9\x20";
    doc += "d41d8cd98f00b204e9800998ecf8427e";
  }
  return doc;
}

// The MessagePack tree alone: loading and reading every key.
void BM_LoadFileList(benchmark::State& state) {
  const std::string doc = MakeList(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    MsgPackNode root;
    if (!root.Load(doc).ok()) state.SkipWithError("the list does not load");
    const MsgPackNode* files = root.Find("files");
    size_t total = 0;
    for (const MsgPackNode& entry : files->children()) total += entry.key_text().size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadFileList)->Arg(1000)->Arg(60000);

// The whole reading of a list as a run does it: its entries as UTF-16 texts.
void BM_ParseFileList(benchmark::State& state) {
  const std::string doc = MakeList(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    const ParsedFileList list = ParseFileList(doc);
    if (!list.ok()) state.SkipWithError("the list is not read");
    benchmark::DoNotOptimize(list.entries.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseFileList)->Arg(1000)->Arg(60000);

void BM_RemoteNameRoundTrip(benchmark::State& state) {
  const std::u16string path = u"图片\\标志\\data\\folder12\\file12345.dll";
  for (auto _ : state) {
    const std::string name = EncodeRemoteName(path);
    benchmark::DoNotOptimize(DecodeRemoteName(name));
  }
}
BENCHMARK(BM_RemoteNameRoundTrip);

}  // namespace
}  // namespace varnelo

BENCHMARK_MAIN();
