// Where a fetch keeps the body it receives: a local file, or memory up to a
// limit and a file beyond it. The fetch's bounds (fetch.h) are the writer's;
// a store only keeps bytes and says where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "transport/fetched_resource.h"

namespace varnelo {

class BodyStore {
 public:
  virtual ~BodyStore() = default;

  // Makes the store ready for a body. With `resume_offset` > 0 the bytes it
  // holds are kept when they are exactly that many (`resumed` true);
  // otherwise it starts empty. Returns 0 or the Windows error code of the
  // file operation that failed.
  [[nodiscard]] virtual uint32_t Open(uint64_t resume_offset, bool& resumed) = 0;
  // Body bytes held.
  virtual uint64_t size() const = 0;
  // Whether the bytes are in the local file, so that the volume's free
  // space matters for what comes.
  virtual bool on_file() const = 0;
  // Whether a body of `whole_size` bytes in all moves the store to its
  // file (Spill must then be called before more bytes are appended).
  virtual bool WouldSpill(uint64_t whole_size) const = 0;
  // Moves what is held in memory to the local file; later bytes go there.
  [[nodiscard]] virtual uint32_t Spill() = 0;
  // Room for a body of `whole_size` bytes in all, when it stays where it is.
  virtual void Reserve(uint64_t whole_size) = 0;
  [[nodiscard]] virtual uint32_t Append(std::string_view data) = 0;
  // Drops what is held: the answer brings the whole body again.
  [[nodiscard]] virtual uint32_t Clear() = 0;
  // The body is complete, or kept for a later resume: the file is closed.
  virtual void Close() = 0;
  // Nothing is kept: the memory is freed and the file deleted.
  virtual void Discard() = 0;
};

// The body in the file `path`, created (or emptied) by Open, shared with
// nobody while it is written.
class FileBodyStore final : public BodyStore {
 public:
  explicit FileBodyStore(std::wstring path) : path_(std::move(path)) {}

  uint32_t Open(uint64_t resume_offset, bool& resumed) override;
  uint64_t size() const override { return size_; }
  bool on_file() const override { return true; }
  bool WouldSpill(uint64_t) const override { return false; }
  uint32_t Spill() override { return 0; }
  void Reserve(uint64_t) override {}
  uint32_t Append(std::string_view data) override;
  uint32_t Clear() override;
  void Close() override { file_.Close(); }
  void Discard() override;

 private:
  const std::wstring path_;
  FileStream file_;
  uint64_t size_ = 0;
};

// The body in `resource`: in resource.bytes while it is at most
// `memory_limit` bytes (in_memory true, no file made), in the file
// resource.path once it is known or grows to be larger (in_memory false).
// With a limit of 0 it is always the file. `resource` outlives the store.
class ResourceBodyStore final : public BodyStore {
 public:
  ResourceBodyStore(FetchedResource& resource, size_t memory_limit)
      : resource_(resource), memory_limit_(memory_limit), file_(resource.path) {}

  uint32_t Open(uint64_t resume_offset, bool& resumed) override;
  uint64_t size() const override;
  bool on_file() const override { return !resource_.in_memory; }
  bool WouldSpill(uint64_t whole_size) const override {
    return resource_.in_memory && whole_size > memory_limit_;
  }
  uint32_t Spill() override;
  void Reserve(uint64_t whole_size) override;
  uint32_t Append(std::string_view data) override;
  uint32_t Clear() override;
  void Close() override { file_.Close(); }
  void Discard() override;

 private:
  void StartInMemory();

  FetchedResource& resource_;
  const size_t memory_limit_;
  FileBodyStore file_;
};

// Frees a resource's bytes and deletes its file, if any.
void DiscardFetchedResource(FetchedResource& resource);

}  // namespace varnelo
