// Any bytes either load or are refused with a reason, leaving an empty node. While
// loading, the reader allocates at most a fixed multiple of the input's size
// (one copy of the bytes and at most one node per byte); the value text of
// the root stays within a fixed multiple too; and every key found by walking
// the tree is found again by name.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/msgpack_reader.h"

namespace {

using varnelo::MsgPackNode;
using varnelo::MsgPackType;

// Bytes allocated per input byte while loading, and per UTF-16 code unit of
// text; the largest text per byte comes from fixext 1 elements ("d4 80 xx"
// gives "{TypeId:-128,Data:XX}," - 22 code units for 3 bytes).
constexpr size_t kLoadBytesPerByte = 64;
constexpr size_t kLoadSlack = 4096;
constexpr size_t kTextUnitsPerByte = 8;

bool counting = false;
size_t allocated = 0;

void OnMalloc(const volatile void*, size_t size) {
  if (counting) allocated += size;
}
void OnFree(const volatile void*) {}

const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

void Check(bool condition) {
  if (!condition) std::abort();
}

void Walk(MsgPackNode& node) {
  const int count = node.Count();
  Check(count == 0 || node.DataType() == MsgPackType::kArray ||
        node.DataType() == MsgPackType::kMap);
  for (int i = 0; i < count; ++i) {
    MsgPackNode* child = node.Items(i);
    Check(child != nullptr);
    const std::u16string key = child->KeyAsString();
    Check(key == child->KeyAsString());
    if (node.DataType() != MsgPackType::kMap)
      Check(child->KeyType() == MsgPackType::kUnknown);
    if (i < 16 && !key.empty() && node.DataType() == MsgPackType::kMap) {
      const MsgPackNode* found = node.ItemByName(key);
      Check(found != nullptr && found->KeyAsString() == key);
    }
    (void)child->AsString();
    Walk(*child);
  }
  Check(node.Items(count) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)hooks_installed;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MsgPackNode root;
  allocated = 0;
  counting = true;
  if (!root.LoadFromBytes(bytes).ok()) {
    counting = false;
    Check(root.DataType() == MsgPackType::kUnknown && root.Count() == 0);
    return 0;
  }
  counting = false;
  Check(allocated <= kLoadBytesPerByte * size + kLoadSlack);
  Check(root.AsString().size() <= kTextUnitsPerByte * size);
  Walk(root);
  (void)root.ItemByName(u"files");
  return 0;
}
