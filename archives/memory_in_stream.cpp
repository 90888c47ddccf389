/*
 * Serves a caller's byte buffer as a seekable stream. Read and Seek share one position, which may
 * lie past the end; Read then reports zero bytes with S_OK.
 */
#include "archives/memory_in_stream.h"

#include <cstring>
#include <limits>

namespace varnelo {

HRESULT STDMETHODCALLTYPE MemoryInStream::Read(void* data, UINT32 size,
                                               UINT32* processed_size) noexcept {
  UINT32 count = 0;
  if (position_ < bytes_.size()) {
    const UINT64 left = bytes_.size() - position_;
    // With 10 bytes, position 8 and size 4, left is 2 and so is count. The cast loses nothing, as
    // left is below a UINT32 there.
    count = left < size ? static_cast<UINT32>(left) : size;
    if (count != 0) {
      if (data == nullptr) return E_POINTER;
      std::memcpy(data, bytes_.data() + position_, count);
    }
  }
  position_ += count;
  if (processed_size) *processed_size = count;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryInStream::Seek(INT64 offset, UINT32 seek_origin,
                                               UINT64* new_position) noexcept {
  UINT64 base = 0;
  switch (seek_origin) {
    case 0:  // STREAM_SEEK_SET
      break;
    case 1:  // STREAM_SEEK_CUR
      base = position_;
      break;
    case 2:  // STREAM_SEEK_END
      base = bytes_.size();
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  constexpr UINT64 kMax = static_cast<UINT64>(std::numeric_limits<INT64>::max());
  UINT64 target = 0;
  if (offset < 0) {
    // Negating as unsigned also works for the lowest INT64. From base 10, offset -3 gives target 7
    // and -11 is refused.
    const UINT64 back = 0 - static_cast<UINT64>(offset);
    if (back > base) return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    target = base - back;
  } else {
    // Compared by subtraction, so that the sum cannot wrap.
    if (static_cast<UINT64>(offset) > kMax - base) return E_INVALIDARG;
    target = base + static_cast<UINT64>(offset);
  }
  position_ = target;
  if (new_position) *new_position = target;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryInStream::GetSize(UINT64* size) noexcept {
  if (size == nullptr) return E_POINTER;
  *size = bytes_.size();
  return S_OK;
}

}  // namespace varnelo
