// The COM interfaces through which the program talks to 7-Zip's archive
// library (7z.dll), declared from the library's published interface: the
// interface ids, the method order of each vtable and the method signatures.
// Only what the unpacking needs is declared; a method the program never calls
// is still declared when it holds a vtable slot before one that it does call.
#pragma once

#include <windows.h>

#include <oleauto.h>
#include <propidl.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com_ptr.h"

namespace varnelo::sevenzip {

// Every interface id of the library has the form
// {23170F69-40C1-278A-0000-00gg00ii0000}: gg is the interface group, ii the
// interface within the group.
constexpr GUID InterfaceId(uint8_t group, uint8_t id) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

constexpr bool SameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID kIidIUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The class id of the library's 7z format handler,
// {23170F69-40C1-278A-1000-000110070000}.
inline constexpr GUID kClsid7zFormat{
    0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Every method of every interface is declared through this one macro, so none
// can miss the calling convention: the library's methods are __stdcall on
// i686, which is what STDMETHODCALLTYPE expands to there. The x86-64 build
// cannot catch a mistake (every convention is the same one on x86-64), so the
// i686 build does: the static_asserts below check the method types, and an
// implementation whose override lacks the convention does not compile there.
#define VARNELO_7Z_METHOD(name) virtual HRESULT STDMETHODCALLTYPE name

// Interfaces have no virtual destructor (it would add a vtable slot the
// library does not have); objects are destroyed through Release only. The
// system's IUnknown has a public non-virtual one, which the compiler would
// otherwise warn about in every interface built on it.
#define VARNELO_7Z_INTERFACE_END(name) \
 protected:                            \
  ~name() = default

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Progress of a long operation. Group 0, id 0x05.
struct IProgress : public IUnknown {
  VARNELO_7Z_METHOD(SetTotal)(UINT64 total) = 0;
  VARNELO_7Z_METHOD(SetCompleted)(const UINT64* complete_value) = 0;
  VARNELO_7Z_INTERFACE_END(IProgress);
};

// Streams. Group 3.
struct ISequentialInStream : public IUnknown {  // 0x01
  // Reads up to `size` bytes; fewer only at the end of the data.
  VARNELO_7Z_METHOD(Read)(void* data, UINT32 size, UINT32* processed_size) = 0;
  VARNELO_7Z_INTERFACE_END(ISequentialInStream);
};

struct ISequentialOutStream : public IUnknown {  // 0x02
  VARNELO_7Z_METHOD(Write)(const void* data, UINT32 size, UINT32* processed_size) = 0;
  VARNELO_7Z_INTERFACE_END(ISequentialOutStream);
};

// `seek_origin` is 0 (from the start), 1 (from the current position) or 2
// (from the end), the same values as FILE_BEGIN, FILE_CURRENT and FILE_END.
struct IInStream : public ISequentialInStream {  // 0x03
  VARNELO_7Z_METHOD(Seek)(INT64 offset, UINT32 seek_origin, UINT64* new_position) = 0;
  VARNELO_7Z_INTERFACE_END(IInStream);
};

struct IOutStream : public ISequentialOutStream {  // 0x04
  VARNELO_7Z_METHOD(Seek)(INT64 offset, UINT32 seek_origin, UINT64* new_position) = 0;
  VARNELO_7Z_METHOD(SetSize)(UINT64 new_size) = 0;
  VARNELO_7Z_INTERFACE_END(IOutStream);
};

struct IStreamGetSize : public IUnknown {  // 0x06
  VARNELO_7Z_METHOD(GetSize)(UINT64* size) = 0;
  VARNELO_7Z_INTERFACE_END(IStreamGetSize);
};

// Password. Group 5, id 0x10. The returned text is a BSTR that the library
// frees; S_FALSE with a null text means that there is no password.
struct ICryptoGetTextPassword : public IUnknown {
  VARNELO_7Z_METHOD(CryptoGetTextPassword)(BSTR* password) = 0;
  VARNELO_7Z_INTERFACE_END(ICryptoGetTextPassword);
};

// Archives. Group 6.
struct IArchiveOpenCallback : public IUnknown {  // 0x10
  VARNELO_7Z_METHOD(SetTotal)(const UINT64* files, const UINT64* bytes) = 0;
  VARNELO_7Z_METHOD(SetCompleted)(const UINT64* files, const UINT64* bytes) = 0;
  VARNELO_7Z_INTERFACE_END(IArchiveOpenCallback);
};

// Ask modes of GetStream and PrepareOperation.
enum AskMode : INT32 { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

struct IArchiveExtractCallback : public IProgress {  // 0x20
  // Hands out the output stream for item `index`; a null stream skips the
  // item's data.
  VARNELO_7Z_METHOD(GetStream)
  (UINT32 index, ISequentialOutStream** out_stream, INT32 ask_extract_mode) = 0;
  VARNELO_7Z_METHOD(PrepareOperation)(INT32 ask_extract_mode) = 0;
  VARNELO_7Z_METHOD(SetOperationResult)(INT32 operation_result) = 0;
  VARNELO_7Z_INTERFACE_END(IArchiveExtractCallback);
};

struct IArchiveOpenVolumeCallback : public IUnknown {  // 0x30
  VARNELO_7Z_METHOD(GetProperty)(PROPID prop_id, PROPVARIANT* value) = 0;
  VARNELO_7Z_METHOD(GetStream)(const wchar_t* name, IInStream** in_stream) = 0;
  VARNELO_7Z_INTERFACE_END(IArchiveOpenVolumeCallback);
};

struct IArchiveOpenSetSubArchiveName : public IUnknown {  // 0x50
  VARNELO_7Z_METHOD(SetSubArchiveName)(const wchar_t* name) = 0;
  VARNELO_7Z_INTERFACE_END(IArchiveOpenSetSubArchiveName);
};

// Item properties asked of IInArchive::GetProperty.
inline constexpr PROPID kPropPath = 3;   // VT_BSTR
inline constexpr PROPID kPropIsDir = 6;  // VT_BOOL
inline constexpr PROPID kPropSize = 7;   // VT_UI8: the item's unpacked size
inline constexpr PROPID kPropMethod = 22;  // VT_BSTR: the coders, e.g. "LZMA2:24"

struct IInArchive : public IUnknown {  // 0x60
  VARNELO_7Z_METHOD(Open)
  (IInStream* stream, const UINT64* max_check_start_position,
   IArchiveOpenCallback* open_callback) = 0;
  VARNELO_7Z_METHOD(Close)() = 0;
  VARNELO_7Z_METHOD(GetNumberOfItems)(UINT32* num_items) = 0;
  VARNELO_7Z_METHOD(GetProperty)(UINT32 index, PROPID prop_id, PROPVARIANT* value) = 0;
  // `indices` null with `num_items` 0xFFFFFFFF means every item; `test_mode`
  // nonzero checks the data without writing it.
  VARNELO_7Z_METHOD(Extract)
  (const UINT32* indices, UINT32 num_items, INT32 test_mode,
   IArchiveExtractCallback* extract_callback) = 0;
  VARNELO_7Z_METHOD(GetArchiveProperty)(PROPID prop_id, PROPVARIANT* value) = 0;
  VARNELO_7Z_METHOD(GetNumberOfProperties)(UINT32* num_properties) = 0;
  VARNELO_7Z_METHOD(GetPropertyInfo)
  (UINT32 index, BSTR* name, PROPID* prop_id, VARTYPE* var_type) = 0;
  VARNELO_7Z_METHOD(GetNumberOfArchiveProperties)(UINT32* num_properties) = 0;
  VARNELO_7Z_METHOD(GetArchivePropertyInfo)
  (UINT32 index, BSTR* name, PROPID* prop_id, VARTYPE* var_type) = 0;
  VARNELO_7Z_INTERFACE_END(IInArchive);
};

// Settings of a format handler, given by name ("mt": the threads an
// extraction may use). Group 6, id 0x03.
struct ISetProperties : public IUnknown {
  VARNELO_7Z_METHOD(SetProperties)
  (const wchar_t* const* names, const PROPVARIANT* values, UINT32 num_properties) = 0;
  VARNELO_7Z_INTERFACE_END(ISetProperties);
};

#pragma GCC diagnostic pop
#undef VARNELO_7Z_INTERFACE_END

// Each interface's id and the interface it extends.
template <typename I>
struct InterfaceTraits;
template <>
struct InterfaceTraits<IUnknown> {
  static constexpr GUID kIid = kIidIUnknown;
};
#define VARNELO_7Z_TRAITS(I, B, group, id)               \
  template <>                                            \
  struct InterfaceTraits<I> {                            \
    using Base = B;                                      \
    static constexpr GUID kIid = InterfaceId(group, id); \
  }
VARNELO_7Z_TRAITS(IProgress, IUnknown, 0x00, 0x05);
VARNELO_7Z_TRAITS(ISequentialInStream, IUnknown, 0x03, 0x01);
VARNELO_7Z_TRAITS(ISequentialOutStream, IUnknown, 0x03, 0x02);
VARNELO_7Z_TRAITS(IInStream, ISequentialInStream, 0x03, 0x03);
VARNELO_7Z_TRAITS(IOutStream, ISequentialOutStream, 0x03, 0x04);
VARNELO_7Z_TRAITS(IStreamGetSize, IUnknown, 0x03, 0x06);
VARNELO_7Z_TRAITS(ICryptoGetTextPassword, IUnknown, 0x05, 0x10);
VARNELO_7Z_TRAITS(IArchiveOpenCallback, IUnknown, 0x06, 0x10);
VARNELO_7Z_TRAITS(IArchiveExtractCallback, IProgress, 0x06, 0x20);
VARNELO_7Z_TRAITS(IArchiveOpenVolumeCallback, IUnknown, 0x06, 0x30);
VARNELO_7Z_TRAITS(IArchiveOpenSetSubArchiveName, IUnknown, 0x06, 0x50);
VARNELO_7Z_TRAITS(IInArchive, IUnknown, 0x06, 0x60);
VARNELO_7Z_TRAITS(ISetProperties, IUnknown, 0x06, 0x03);
#undef VARNELO_7Z_TRAITS

template <typename I>
inline constexpr GUID kIid = InterfaceTraits<I>::kIid;

static_assert(SameGuid(kIid<IInArchive>,
                       GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, 0x06, 0, 0x60, 0, 0}}));

// The calling convention of the library's methods. On i686 a method declared
// without __stdcall has a different type, so these fail there; on x86-64 they
// hold trivially.
template <typename C, typename... Args>
using StdcallMethod = HRESULT (STDMETHODCALLTYPE C::*)(Args...);
static_assert(
    std::is_same_v<decltype(&IInArchive::Open),
                   StdcallMethod<IInArchive, IInStream*, const UINT64*, IArchiveOpenCallback*>>);
static_assert(std::is_same_v<decltype(&IInArchive::Close), StdcallMethod<IInArchive>>);
static_assert(std::is_same_v<decltype(&IInArchive::GetProperty),
                             StdcallMethod<IInArchive, UINT32, PROPID, PROPVARIANT*>>);
static_assert(
    std::is_same_v<decltype(&IInArchive::Extract), StdcallMethod<IInArchive, const UINT32*, UINT32,
                                                                 INT32, IArchiveExtractCallback*>>);
static_assert(
    std::is_same_v<decltype(&IArchiveExtractCallback::GetStream),
                   StdcallMethod<IArchiveExtractCallback, UINT32, ISequentialOutStream**, INT32>>);
static_assert(
    std::is_same_v<decltype(&IInStream::Seek), StdcallMethod<IInStream, INT64, UINT32, UINT64*>>);
static_assert(std::is_same_v<decltype(&ISequentialInStream::Read),
                             StdcallMethod<ISequentialInStream, void*, UINT32, UINT32*>>);
static_assert(std::is_same_v<decltype(&ISetProperties::SetProperties),
                             StdcallMethod<ISetProperties, const wchar_t* const*,
                                           const PROPVARIANT*, UINT32>>);
static_assert(std::is_same_v<decltype(&ISequentialOutStream::Write),
                             StdcallMethod<ISequentialOutStream, const void*, UINT32, UINT32*>>);

// The library's exports, STDAPI functions (__stdcall on i686).
using CreateObjectFunc = HRESULT(STDAPICALLTYPE*)(const GUID* clsid, const GUID* iid,
                                                  void** out_object);
using GetHandlerPropertyFunc = HRESULT(STDAPICALLTYPE*)(PROPID prop_id, PROPVARIANT* value);


// A PROPVARIANT that the library fills and that is cleared when it goes; a
// BSTR inside is freed through the system, which allocated it for the library.
class PropVariant {
 public:
  PropVariant() noexcept { ::PropVariantInit(&value_); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
  ~PropVariant() { ::PropVariantClear(&value_); }

  PROPVARIANT* Put() noexcept {
    ::PropVariantClear(&value_);
    return &value_;
  }
  VARTYPE type() const noexcept { return value_.vt; }
  // A VT_BOOL that is true; false for anything else, VT_EMPTY included.
  bool IsTrue() const noexcept { return value_.vt == VT_BOOL && value_.boolVal != VARIANT_FALSE; }
  // An unsigned integer value; nullopt for anything else, VT_EMPTY included.
  std::optional<uint64_t> Unsigned() const noexcept {
    switch (value_.vt) {
      case VT_UI8:
        return value_.uhVal.QuadPart;
      case VT_UI4:
        return value_.ulVal;
      default:
        return std::nullopt;
    }
  }
  // The text of a VT_BSTR; empty for anything else.
  std::wstring Text() const {
    if (value_.vt != VT_BSTR || value_.bstrVal == nullptr) return std::wstring();
    return std::wstring(value_.bstrVal, ::SysStringLen(value_.bstrVal));
  }

 private:
  PROPVARIANT value_;
};

// The life of every object the program hands to the library, from its
// construction to its destruction. Defined out of line, alone in
// sevenzip_object_life.cpp, where it does nothing: a program that wants to
// know whether objects outlive their use (none should survive an unpacking)
// links its own definitions ahead of the library's.
class ObjectLife {
 public:
  ObjectLife() noexcept;
  ~ObjectLife();
  ObjectLife(const ObjectLife&) = delete;
  ObjectLife& operator=(const ObjectLife&) = delete;
};

// The program's side of the interfaces: a reference-counted object that
// implements `Interfaces...` (and the interfaces they extend). It is created
// with one reference for its creator and deletes itself when the last
// reference goes. Derived classes implement the methods with
// VARNELO_7Z_METHOD(...) ... noexcept override and catch every exception
// inside: none may cross into the library.

template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // A new object as the first reference to `Interface`.
  template <typename Interface, typename... Args>
  static ComPtr<Interface> Make(Args&&... args) {
    Derived* object = new Derived(std::forward<Args>(args)...);
    return ComPtr<Interface>::Adopt(static_cast<Interface*>(object));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (SameGuid(iid, kIidIUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
    } else {
      (Find<Interfaces>(iid, out) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const long left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() noexcept = default;
  ~ComObject() = default;

 private:
  using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  // Answers for `Interface` and for every interface it extends.
  template <typename Interface, typename Asked = Interface>
  bool Find(REFIID iid, void** out) noexcept {
    if (SameGuid(iid, kIid<Asked>)) {
      *out = static_cast<Asked*>(static_cast<Interface*>(this));
      return true;
    }
    if constexpr (!std::is_same_v<typename InterfaceTraits<Asked>::Base, IUnknown>) {
      return Find<Interface, typename InterfaceTraits<Asked>::Base>(iid, out);
    } else {
      return false;
    }
  }

  std::atomic<long> references_{1};
  ObjectLife life_;
};

}  // namespace varnelo::sevenzip
