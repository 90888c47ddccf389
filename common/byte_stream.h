// A seekable source of bytes: the seam between what produces bytes (a file,
// memory) and what consumes them (the digest, the archive reader).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnelo {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual int64_t Size() = 0;
  virtual int64_t Position() = 0;
  // Positions the stream at an absolute offset from its start.
  virtual void Seek(int64_t position) = 0;
  // Reads up to `count` bytes; 0 at the end of the data or when reading fails.
  virtual size_t Read(void* buffer, size_t count) = 0;
};

}  // namespace varnelo
