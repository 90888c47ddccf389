// zolmar32.dll / zolmar64.dll: the in-process COM server of the sample
// product. One class (zolmar::kComponentClsid) whose objects report the
// product's version. It registers itself machine-wide where the process may
// write there, and for the current user otherwise: the installer runs
// without elevation, so a per-user installation registers per user.
#include <olectl.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <string>

#include "tools/zolmar/zolmar.h"
#include "zolmar_version.h"

namespace {

constexpr const wchar_t* kDllName = ZOLMAR_DLL_NAME_TEXT;

HMODULE g_module = nullptr;
// Live objects (components and class objects) plus IClassFactory::LockServer
// locks; the DLL may be unloaded only when this is zero.
std::atomic<long> g_server_users{0};

// COM objects free themselves in Release and their interfaces have no virtual
// destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class Component final : public zolmar::IZolmarComponent {
 public:
  Component() { ++g_server_users; }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, zolmar::kComponentIid)) {
      *out = static_cast<zolmar::IZolmarComponent*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetVersion(LPWSTR* version) override {
    if (version == nullptr) return E_POINTER;
    const wchar_t* text = ZOLMAR_VERSION_TEXT;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    *version = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (*version == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*version, text, bytes);
    return S_OK;
  }

 private:
  ~Component() { --g_server_users; }

  std::atomic<ULONG> references_{1};
};

class ClassObject final : public IClassFactory {
 public:
  ClassObject() { ++g_server_users; }
  ClassObject(const ClassObject&) = delete;
  ClassObject& operator=(const ClassObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Component* component = new (std::nothrow) Component();
    if (component == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = component->QueryInterface(iid, out);
    component->Release();  // the caller's reference, if any, keeps it alive
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_server_users;
    } else {
      --g_server_users;
    }
    return S_OK;
  }

 private:
  ~ClassObject() { --g_server_users; }

  std::atomic<ULONG> references_{1};
};

#pragma GCC diagnostic pop

// Full path of this DLL, as the loader knows it; empty on failure.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Creates (or opens) <root>\<path> and sets the given text values; a null
// name is the key's default value.
struct TextValue {
  const wchar_t* name;
  std::wstring text;
};
LSTATUS WriteKey(HKEY root, const std::wstring& path, std::initializer_list<TextValue> values) {
  HKEY key = nullptr;
  LSTATUS status =
      ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  for (const TextValue& value : values) {
    status = SetText(key, value.name, value.text);
    if (status != ERROR_SUCCESS) break;
  }
  ::RegCloseKey(key);
  return status;
}

// Removes <root>\<path> with everything below it; a key that is already
// gone counts as removed.
bool RemoveTree(HKEY root, const wchar_t* path) {
  const LSTATUS status = ::RegDeleteTreeW(root, path);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Removes <root>\<path> only when nothing else lives in it.
void RemoveIfEmpty(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0;
  DWORD values = 0;
  const LSTATUS status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  ::RegCloseKey(key);
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    ::RegDeleteKeyW(root, path);
  }
}

// Writes the class and the registration record below `root`; on any failure
// removes what it wrote there, so no half registration is left behind.
bool RegisterBelow(HKEY root, const std::wstring& path) {
  const std::wstring class_key = zolmar::kClassKey;
  const bool written =
      WriteKey(root, class_key, {{nullptr, L"Zolmar Component"}}) == ERROR_SUCCESS &&
      WriteKey(root, class_key + L"\\InprocServer32",
               {{nullptr, path}, {L"ThreadingModel", L"Apartment"}}) == ERROR_SUCCESS &&
      WriteKey(root, zolmar::kRegistrationKey,
               {{zolmar::kComponentValue, std::wstring(kDllName) + L" " + ZOLMAR_VERSION_TEXT},
                {zolmar::kPathValue, path}}) == ERROR_SUCCESS;
  if (written) return true;
  RemoveTree(root, zolmar::kClassKey);
  RemoveTree(root, zolmar::kRegistrationKey);
  RemoveIfEmpty(root, zolmar::kProductKey);
  return false;
}

// True when the class below `root` is served by the file at `path` (Windows
// file names compare without regard to case).
bool ClassNamesFile(HKEY root, const std::wstring& path) {
  const std::wstring server_key = std::wstring(zolmar::kClassKey) + L"\\InprocServer32";
  DWORD bytes = 0;
  if (::RegGetValueW(root, server_key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::wstring server(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(server.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, server_key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, server.data(),
                     &bytes) != ERROR_SUCCESS) {
    return false;
  }
  server.resize(std::wcslen(server.c_str()));
  return ::CompareStringOrdinal(server.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, zolmar::kComponentClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  ClassObject* object = new (std::nothrow) ClassObject();
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = object->QueryInterface(iid, out);
  object->Release();
  return result;
}

STDAPI DllCanUnloadNow() { return g_server_users.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  // Machine-wide where this process may write it; an unelevated process
  // (a per-user installation) registers for its user instead.
  if (RegisterBelow(HKEY_LOCAL_MACHINE, path)) {
    // A per-user registration of this same file from an earlier,
    // unelevated run would shadow the machine's for this user.
    if (ClassNamesFile(HKEY_CURRENT_USER, path)) {
      RemoveTree(HKEY_CURRENT_USER, zolmar::kClassKey);
      RemoveTree(HKEY_CURRENT_USER, zolmar::kRegistrationKey);
      RemoveIfEmpty(HKEY_CURRENT_USER, zolmar::kProductKey);
    }
    return S_OK;
  }
  return RegisterBelow(HKEY_CURRENT_USER, path) ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
  const std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  bool removed = true;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (!ClassNamesFile(root, path)) continue;
    removed = RemoveTree(root, zolmar::kClassKey) && removed;
    removed = RemoveTree(root, zolmar::kRegistrationKey) && removed;
    RemoveIfEmpty(root, zolmar::kProductKey);
  }
  return removed ? S_OK : SELFREG_E_CLASS;
}
