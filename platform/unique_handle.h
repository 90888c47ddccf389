// Move-only owners of Windows handles. Each handle kind knows its empty value
// (or, for a handle that is a structure, how to tell it is empty) and how it
// is released. Kinds whose release goes through a library loaded at run time
// live beside that library's functions: CNG's in cng.h, WinHTTP's and SSPI's
// in the units that load them.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <shtypes.h>

#include <utility>

namespace varnelo {

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] Handle get() const noexcept { return handle_; }
  [[nodiscard]] bool valid() const noexcept { return !IsEmpty(handle_); }
  explicit operator bool() const noexcept { return valid(); }

  [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Traits::Empty()); }
  void reset(Handle handle = Traits::Empty()) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (!IsEmpty(old)) {
      // Release must not disturb the thread's last-error code, which callers
      // read after a failed call.
      const DWORD error = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(error);
    }
  }

 private:
  static bool IsEmpty(const Handle& handle) noexcept {
    if constexpr (requires { Traits::IsEmpty(handle); }) {
      return Traits::IsEmpty(handle);
    } else {
      return handle == Traits::Empty();
    }
  }

  Handle handle_ = Traits::Empty();
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

// Handles whose empty value is NULL: mappings, threads, events, processes.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::FindClose(h); }
};

struct ModuleHandleTraits {
  using Handle = HMODULE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::FreeLibrary(h); }
};

struct MappedViewTraits {
  using Handle = const void*;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::UnmapViewOfFile(h); }
};

struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::RegCloseKey(h); }
};

// GDI objects the program creates and selects nowhere when they go.
struct FontTraits {
  using Handle = HFONT;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::DeleteObject(h); }
};

struct BitmapTraits {
  using Handle = HBITMAP;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::DeleteObject(h); }
};

// What the shell hands over in COM task memory: item ID lists (the folder
// dialog's choice) and path texts (known folders).
struct ItemIdListTraits {
  using Handle = PIDLIST_ABSOLUTE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::CoTaskMemFree(h); }
};

struct TaskMemoryTextTraits {
  using Handle = PWSTR;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::CoTaskMemFree(h); }
};

// Memory the system hands over for the caller to free: GlobalFree (WinHTTP's
// proxy texts), LocalFree (FormatMessage's texts).
struct GlobalMemoryTraits {
  using Handle = HGLOBAL;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::GlobalFree(h); }
};

struct LocalMemoryTraits {
  using Handle = HLOCAL;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { ::LocalFree(h); }
};

using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueModule = UniqueHandle<ModuleHandleTraits>;
using UniqueMappedView = UniqueHandle<MappedViewTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
using UniqueFont = UniqueHandle<FontTraits>;
using UniqueBitmap = UniqueHandle<BitmapTraits>;
using UniqueItemIdList = UniqueHandle<ItemIdListTraits>;
using UniqueTaskMemoryText = UniqueHandle<TaskMemoryTextTraits>;
using UniqueGlobalMemory = UniqueHandle<GlobalMemoryTraits>;
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits>;

}  // namespace varnelo
