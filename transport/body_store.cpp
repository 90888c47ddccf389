/*
 * Two stores for a received body: one writes straight to a file, the other starts in memory and
 * hands over to a file store of its own. In the second, resource_.in_memory is the switch that
 * sends each call to the string or to the file, so it changes only when the bytes are really in
 * the new place. Open comes first; the writer then asks WouldSpill and calls Spill before an
 * Append that would pass the limit.
 */
#include "transport/body_store.h"

#include <windows.h>

#include "platform/unique_handle.h"

namespace varnelo {
namespace {

// Opens the local file of a cut transfer to append to it; `resumed` false
// (and the file made empty) when it does not hold exactly `offset` bytes.
DWORD OpenToResume(const std::wstring& path, uint64_t offset, FileStream& stream, bool& resumed) {
  resumed = false;
  // The share mode of 0 keeps others from opening the file while it is written. Any failure to
  // open, not only a missing file, leads to a fresh start.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FileStream::Create(path, stream);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) != offset) {
    // This handle shares nothing, so it must be closed before Create can open the same path.
    file.reset();
    return FileStream::Create(path, stream);
  }
  LARGE_INTEGER zero{};
  // A newly opened file is positioned at its start, where appended data would overwrite the kept
  // bytes.
  if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) return ::GetLastError();
  stream = FileStream(std::move(file));
  resumed = true;
  return 0;
}

// Frees a string's memory, not only its length.
void Release(std::string& bytes) { std::string().swap(bytes); }

}  // namespace

uint32_t FileBodyStore::Open(uint64_t resume_offset, bool& resumed) {
  resumed = false;
  size_ = 0;
  const DWORD error = resume_offset > 0 ? OpenToResume(path_, resume_offset, file_, resumed)
                                        : FileStream::Create(path_, file_);
  if (resumed) size_ = resume_offset;
  return error;
}

uint32_t FileBodyStore::Append(std::string_view data) {
  if (const DWORD error = file_.Write(data.data(), data.size()); error != 0) return error;
  // Counted only after a successful write; size() reports this count and does not ask the file
  // system.
  size_ += data.size();
  return 0;
}

uint32_t FileBodyStore::Clear() {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts the file at the current position, so the move to the start must come first.
  if (!::SetFilePointerEx(file_.handle(), zero, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(file_.handle())) {
    return ::GetLastError();
  }
  size_ = 0;
  return 0;
}

void FileBodyStore::Discard() {
  // The file has to be closed first, as an open handle that shares nothing would make the deletion
  // fail.
  file_.Close();
  size_ = 0;
  ::DeleteFileW(path_.c_str());
}

void ResourceBodyStore::StartInMemory() {
  // A file an earlier try spilled to is no longer the body's.
  if (!resource_.in_memory) ::DeleteFileW(resource_.path.c_str());
  resource_.bytes.clear();
  resource_.in_memory = true;
}

uint32_t ResourceBodyStore::Open(uint64_t resume_offset, bool& resumed) {
  resumed = false;
  if (memory_limit_ == 0) {
    Release(resource_.bytes);
    resource_.in_memory = false;
    return file_.Open(resume_offset, resumed);
  }
  if (resume_offset > 0 && resource_.in_memory && resource_.bytes.size() == resume_offset) {
    resumed = true;
    return 0;
  }
  if (resume_offset > 0 && !resource_.in_memory) {
    // The spilled file of the cut transfer, when it is whole.
    const uint32_t error = file_.Open(resume_offset, resumed);
    if (error != 0 || resumed) return error;
    // Open did not resume, so it left an empty file open. It is closed here so that StartInMemory,
    // which still sees in_memory false, can delete it.
    file_.Close();
  }
  StartInMemory();
  return 0;
}

uint64_t ResourceBodyStore::size() const {
  return resource_.in_memory ? resource_.bytes.size() : file_.size();
}

uint32_t ResourceBodyStore::Spill() {
  if (!resource_.in_memory) return 0;
  bool resumed = false;
  if (const uint32_t error = file_.Open(0, resumed); error != 0) return error;
  // On failure the bytes are still in memory and in_memory is still true, so the store stays as it
  // was and only the partial file goes.
  if (const uint32_t error = file_.Append(resource_.bytes); error != 0) {
    file_.Discard();
    return error;
  }
  resource_.in_memory = false;
  Release(resource_.bytes);
  return 0;
}

void ResourceBodyStore::Reserve(uint64_t whole_size) {
  // Being within memory_limit_, a size_t, also means the cast below cannot cut the size short.
  if (resource_.in_memory && whole_size <= memory_limit_) {
    resource_.bytes.reserve(static_cast<size_t>(whole_size));
  }
}

uint32_t ResourceBodyStore::Append(std::string_view data) {
  // The limit is not checked here. With a limit of 100 and 90 bytes held, 20 more need
  // WouldSpill(110), which is true, and then Spill.
  if (!resource_.in_memory) return file_.Append(data);
  resource_.bytes.append(data);
  return 0;
}

uint32_t ResourceBodyStore::Clear() {
  if (!resource_.in_memory) return file_.Clear();
  resource_.bytes.clear();
  return 0;
}

void ResourceBodyStore::Discard() {
  Release(resource_.bytes);
  if (!resource_.in_memory) file_.Discard();
}

void DiscardFetchedResource(FetchedResource& resource) {
  Release(resource.bytes);
  // This works without a store, so a store that has the file open must close it beforehand.
  if (!resource.in_memory && !resource.path.empty()) ::DeleteFileW(resource.path.c_str());
}

}  // namespace varnelo
