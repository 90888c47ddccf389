// The binary patch applier on arbitrary patches and old files. The input is
// the old file's length (2 bytes, little-endian, cut to what follows), the
// old file, then the patch. Whatever the bytes: no crash, no undefined
// behaviour, old-file reads only inside the file, no read or write above
// one chunk, never more output than the header's new size, exactly that
// size on success, and the same outcome when the patch comes one byte at a
// time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "format/binary_patch.h"

namespace {

using varnelo::BinaryPatchError;
using varnelo::BinaryPatchHeader;
using varnelo::kBinaryPatchChunkSize;

constexpr uint64_t kMaxNewSize = 1 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

class Source : public varnelo::BinaryPatchSource {
 public:
  Source(std::span<const uint8_t> bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  bool Read(std::span<uint8_t> buffer, size_t* count) override {
    Check(buffer.size() <= kBinaryPatchChunkSize);
    *count = std::min({buffer.size(), bytes_.size(), piece_});
    std::copy_n(bytes_.begin(), *count, buffer.begin());
    bytes_ = bytes_.subspan(*count);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t piece_;
};

class Old : public varnelo::BinaryPatchOldFile {
 public:
  explicit Old(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    Check(buffer.size() <= kBinaryPatchChunkSize);
    Check(offset <= bytes_.size() && buffer.size() <= bytes_.size() - offset);
    std::copy_n(bytes_.begin() + ptrdiff_t(offset), buffer.size(), buffer.begin());
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

class Sink : public varnelo::BinaryPatchSink {
 public:
  bool Write(std::span<const uint8_t> bytes) override {
    Check(!bytes.empty() && bytes.size() <= kBinaryPatchChunkSize);
    written.append(bytes.begin(), bytes.end());
    Check(written.size() <= kMaxNewSize);
    return true;
  }
  std::string written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> input(data + 2, size - 2);
  const size_t old_size = std::min<size_t>(data[0] | data[1] << 8, input.size());
  const std::span<const uint8_t> old_bytes = input.first(old_size);
  const std::span<const uint8_t> patch = input.subspan(old_size);

  Source source(patch, SIZE_MAX);
  Old old(old_bytes);
  Sink sink;
  BinaryPatchHeader header;
  const BinaryPatchError error = ApplyBinaryPatch(source, old, sink, kMaxNewSize, &header);
  Check(varnelo::to_string(error) != std::string("?"));
  Check(sink.written.size() <= header.new_size);
  if (error == BinaryPatchError::kNone) Check(sink.written.size() == header.new_size);

  if (patch.size() <= 4096) {
    Source bytewise(patch, 1);
    Old old_again(old_bytes);
    Sink sink_again;
    Check(ApplyBinaryPatch(bytewise, old_again, sink_again, kMaxNewSize) == error);
    Check(sink_again.written == sink.written);
  }
  return 0;
}
