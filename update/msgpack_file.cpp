// Reading a MessagePack document from a file: the whole file into memory,
// then the file is closed and the bytes are parsed.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/errors.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"
#include "update/msgpack_reader.h"

namespace varnelo {

namespace {

// Bytes asked of one ReadFile call.
constexpr DWORD kReadChunk = 1u << 20;

Error StreamReadError() { return Error(u"Stream read error"); }

}  // namespace

void MsgPackNode::LoadFromFile(const std::wstring& file_name) {
  auto document = std::make_unique<std::string>();
  {
    // Others may read the file meanwhile but not write it.
    UniqueFile file(::CreateFileW(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) throw FileOpenError(file_name, ::GetLastError());

    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) throw StreamReadError();
    if (static_cast<uint64_t>(size.QuadPart) > document->max_size()) throw Error(u"Out of memory");
    try {
      document->resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      throw Error(u"Out of memory");
    }

    size_t done = 0;
    while (done < document->size()) {
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(document->size() - done, kReadChunk));
      DWORD got = 0;
      if (!::ReadFile(file.get(), document->data() + done, ask, &got, nullptr) || got == 0) {
        throw StreamReadError();
      }
      done += got;
    }
  }
  Load(std::move(document));
}

}  // namespace varnelo
