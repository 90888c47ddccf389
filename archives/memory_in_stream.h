// An archive held in memory as 7z.dll reads it: the bytes are read in place,
// never copied, and must stay unchanged while the library holds the stream.
#pragma once

#include <windows.h>

#include <string_view>

#include "archives/sevenzip_interfaces.h"

namespace varnelo {

class MemoryInStream final
    : public sevenzip::ComObject<MemoryInStream, sevenzip::IInStream, sevenzip::IStreamGetSize> {
 public:
  explicit MemoryInStream(std::string_view bytes) noexcept : bytes_(bytes) {}

  // Reads up to `size` bytes from the position; none at or past the end.
  VARNELO_7Z_METHOD(Read)(void* data, UINT32 size, UINT32* processed_size) noexcept override;
  // As a file seeks: from the start, the position or the end (0, 1, 2); a
  // position past the end is taken (reads there give nothing), one before
  // the start is refused with ERROR_NEGATIVE_SEEK and the position stays.
  VARNELO_7Z_METHOD(Seek)
  (INT64 offset, UINT32 seek_origin, UINT64* new_position) noexcept override;
  VARNELO_7Z_METHOD(GetSize)(UINT64* size) noexcept override;

 private:
  const std::string_view bytes_;
  UINT64 position_ = 0;
};

}  // namespace varnelo
