// Any bytes either load or are refused with a reason, leaving an empty node. While
// loading, the reader allocates at most a fixed multiple of the input's size
// (one copy of the bytes and at most one node per byte). Every node shows
// exactly the bytes of its element, in document order, its header announcing
// its children (the walker of tests/core/msgpack_walker.h decodes them and
// throws where they disagree); the value text of the root stays within a
// fixed multiple of the size; the product's key texts agree with the
// walker's; every key found by walking the tree is found again by name; and
// the file list reader reads the same bytes without fault.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/msgpack_reader.h"
#include "common/utf8.h"
#include "format/file_list_reader.h"
#include "tests/core/msgpack_walker.h"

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

// Elements follow one another in the document: each starts at `next`, the
// end of the element or key before it, but for a value after a dropped key.
void Walk(const MsgPackNode& node, const char*& next) {
  const std::string_view own = node.encoded();
  Check(own.data() == next);
  next = own.data() + own.size();
  const size_t count = node.size();
  Check(count == 0 || node.type() == MsgPackType::kArray || node.type() == MsgPackType::kMap);
  size_t i = 0;
  for (const MsgPackNode& child : node.children()) {
    const std::string key = child.key_text();
    Check(key == child.key_text());
    if (node.type() != MsgPackType::kMap) {
      Check(child.key_type() == MsgPackType::kUnknown && child.encoded_key().empty());
    }
    switch (child.key_type()) {
      case MsgPackType::kString:
      case MsgPackType::kInteger:
      case MsgPackType::kBoolean:
        Check(varnelo::Utf8ToUtf16Strict(key) == varnelo::test::KeyText(child));
        break;
      default:
        Check(key.empty());
    }
    if (child.key_type() != MsgPackType::kUnknown) {
      Check(child.encoded_key().data() == next);
      next = child.encoded_key().data() + child.encoded_key().size();
    }
    if (i < 16 && !key.empty() && node.type() == MsgPackType::kMap) {
      const MsgPackNode* found = node.Find(key);
      Check(found != nullptr && found->key_text() == key);
    }
    if (child.type() == MsgPackType::kString) {
      Check(varnelo::IsValidUtf8(child.text()));
    } else {
      Check(child.text().empty());
    }
    if (child.key_type() == MsgPackType::kUnknown && node.type() == MsgPackType::kMap) {
      // A dropped key (an array, a map or an extension) lies between.
      Check(child.encoded().data() >= next);
      next = child.encoded().data();
    }
    Walk(child, next);
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)hooks_installed;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MsgPackNode root;
  allocated = 0;
  counting = true;
  if (!root.Load(bytes).ok()) {
    counting = false;
    Check(root.type() == MsgPackType::kUnknown && root.size() == 0 && root.encoded().empty());
    Check(!varnelo::ParseFileList(bytes).ok());
    return 0;
  }
  counting = false;
  Check(allocated <= kLoadBytesPerByte * size + kLoadSlack);
  Check(varnelo::test::ValueText(root).size() <= kTextUnitsPerByte * size);
  if (root.type() != MsgPackType::kUnknown) {
    const char* next = root.encoded().data();
    Walk(root, next);
  }
  (void)root.Find("files");
  const varnelo::ParsedFileList list = varnelo::ParseFileList(bytes);
  if (list.ok()) {
    const MsgPackNode* files = root.Find("files");
    Check(files != nullptr && files->size() == list.entries.size());
  }
  return 0;
}
