// The pack index reader on arbitrary bytes. Whatever the bytes: no crash, no
// undefined behaviour; an index it takes has every item inside its pack,
// patches in order, and writes back to exactly the bytes read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/pack_index.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const varnelo::ParsedPackIndex parsed = varnelo::ParsePackIndex(bytes);
  if (!parsed.ok()) return 0;
  const varnelo::PackIndex& index = parsed.index;
  for (const auto& archive : index.archives) {
    Check(archive.item.size > 0 &&
          archive.item.offset + archive.item.size <= index.archive_pack.size &&
          archive.item.offset < archive.item.offset + archive.item.size);
  }
  for (size_t i = 0; i < index.patches.size(); ++i) {
    const auto& patch = index.patches[i];
    Check(patch.item.size > 0 && patch.item.offset + patch.item.size <= index.patch_pack.size);
    Check(index.FindPatch(patch.old_md5, patch.new_md5) == &patch);
  }
  const std::string written = varnelo::EncodePackIndex(index, parsed.is_signed);
  Check(written == (parsed.is_signed ? parsed.signed_part : bytes));
  return 0;
}
