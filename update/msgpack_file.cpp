// Reading a MessagePack document from a file: the whole file into memory,
// then the file is closed and the bytes are parsed.
#include <windows.h>

#include <limits>
#include <new>
#include <string>

#include "common/errors.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "update/msgpack_reader.h"

namespace varnelo {
namespace {

// "Cannot open file "<path>". <system text>", the reader's text for a file it
// cannot open.
Error FileOpenError(const std::wstring& path, DWORD code) {
  return Error(FromWide(L"Cannot open file \"" + path + L"\". " + SystemErrorText(code)));
}

}  // namespace

void MsgPackNode::LoadFromFile(const std::wstring& file_name) {
  std::string document;
  DWORD error = 0;
  try {
    error = ReadWholeFile(file_name, std::numeric_limits<uint64_t>::max(), document);
  } catch (const std::bad_alloc&) {
    throw Error(u"Out of memory");
  }
  switch (error) {
    case 0:
      break;
    case ERROR_FILE_TOO_LARGE:
      throw Error(u"Out of memory");
    case ERROR_READ_FAULT:
      // Fewer bytes could be read than the file holds.
      throw Error(u"Stream read error");
    default:
      throw FileOpenError(file_name, error);
  }
  LoadFromBytes(document);
}

}  // namespace varnelo
