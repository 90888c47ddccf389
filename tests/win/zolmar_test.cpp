// The sample product as installations use it: regsvr32 registers and
// unregisters the component, machine-wide where it may and for the current
// user where it may not, COM creates it in-process from the registered file,
// and Zolmar.exe shows its version in its window.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <winver.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/test_files.h"
#include "tools/zolmar/zolmar.h"
#include "zolmar_version.h"

namespace {

using varnelo::UniqueKernelHandle;
using varnelo::UniqueModule;
using varnelo::UniqueRegistryKey;
using varnelo::test::RegistryKeyExists;
using varnelo::test::RegistryText;

const std::wstring kProductFolder = VARNELO_TEST_WINE_BINARY_DIR L"\\product\\";
const std::wstring kDllName = ZOLMAR_DLL_NAME_TEXT;
const std::wstring kVersion = ZOLMAR_VERSION_TEXT;

// A started program that is ended, if it still runs, when the test leaves.
class ChildProcess {
 public:
  explicit ChildProcess(std::wstring command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &info)) {
      process_.reset(info.hProcess);
      ::CloseHandle(info.hThread);
      id_ = info.dwProcessId;
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
  }

  bool started() const { return process_.valid(); }
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.get(); }
  // The exit code once the program has ended within `wait_ms`; none otherwise.
  std::optional<DWORD> WaitForExit(DWORD wait_ms) const {
    if (::WaitForSingleObject(process_.get(), wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  UniqueKernelHandle process_;
  DWORD id_ = 0;
};

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

// Runs the system's regsvr32 with `switches` on `dll` and waits for it; its
// exit code is 0 when the DLL's entry point succeeded.
std::optional<DWORD> RunRegsvr32(const std::wstring& switches, const std::wstring& dll) {
  ChildProcess regsvr32(L"\"" + SystemFolder() + L"\\regsvr32.exe\" " + switches + L" \"" + dll +
                        L"\"");
  if (!regsvr32.started()) return std::nullopt;
  return regsvr32.WaitForExit(INFINITE);
}

// Removes every trace of the component's registration below both roots.
void RemoveAnyRegistration() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    ::RegDeleteTreeW(root, zolmar::kClassKey);
    ::RegDeleteTreeW(root, zolmar::kRegistrationKey);
    ::RegDeleteKeyW(root, zolmar::kProductKey);
  }
}

// For this process and the object's lifetime, HKEY_LOCAL_MACHINE cannot be
// written, as for every unelevated process on Windows: the predefined key
// stands for a volatile key, below which no lasting key may be made (Wine
// lets any process write the machine's keys, so the test closes them itself).
class MachineKeysClosed {
 public:
  MachineKeysClosed() {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kStandIn, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    stand_in_.reset(key);
    active_ = ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
  }
  MachineKeysClosed(const MachineKeysClosed&) = delete;
  MachineKeysClosed& operator=(const MachineKeysClosed&) = delete;
  ~MachineKeysClosed() {
    if (active_) ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    stand_in_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kStandIn);
  }

  bool active() const { return active_; }

 private:
  static constexpr const wchar_t* kStandIn = L"Software\\VarneloTest\\ClosedMachineKeys";
  UniqueRegistryKey stand_in_;
  bool active_ = false;
};

// The file that holds the code at `address` in this process.
std::wstring ModuleFileOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const wchar_t*>(address), &module)) {
    return {};
  }
  wchar_t path[MAX_PATH * 2];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH * 2);
  return std::wstring(path, length);
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Windows' HKEY_CLASSES_ROOT, which COM reads, merges the current user's
// classes over the machine's. Wine's COM reads the machine's classes only;
// under Wine this lends COM a per-user class entry, as a copy below
// HKEY_LOCAL_MACHINE, for the object's lifetime.
class MergedClassesView {
 public:
  MergedClassesView() {
    if (!UnderWine()) return;
    HKEY user_class = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, zolmar::kClassKey, 0, KEY_READ, &user_class) !=
        ERROR_SUCCESS) {
      return;
    }
    UniqueRegistryKey source(user_class);
    HKEY machine_class = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, zolmar::kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &machine_class, nullptr) != ERROR_SUCCESS) {
      return;
    }
    UniqueRegistryKey target(machine_class);
    ::RegCopyTreeW(source.get(), nullptr, target.get());
    lent_ = true;
  }
  MergedClassesView(const MergedClassesView&) = delete;
  MergedClassesView& operator=(const MergedClassesView&) = delete;
  ~MergedClassesView() {
    if (lent_) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, zolmar::kClassKey);
  }

 private:
  bool lent_ = false;
};

std::wstring ComponentVersion(zolmar::IZolmarComponent* component) {
  LPWSTR version = nullptr;
  if (FAILED(component->GetVersion(&version))) return L"(failed)";
  std::wstring text = version;
  ::CoTaskMemFree(version);
  return text;
}

// COM on the test's thread as on the installer's window thread (a
// single-threaded apartment). Leaving the apartment unloads the component,
// so folders holding a copy of it can go afterwards.
class ZolmarComponent : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // No registration left by an earlier, interrupted run.
    RemoveAnyRegistration();
  }
  void TearDown() override {
    ::CoUninitialize();
    RemoveAnyRegistration();
  }

  // The registration below `root` names `dll`, and COM makes the component
  // from that file in this process.
  void ExpectRegisteredBelow(HKEY root, const std::wstring& dll) {
    EXPECT_EQ(RegistryText(root, zolmar::kRegistrationKey, zolmar::kComponentValue),
              kDllName + L" " + kVersion);
    EXPECT_EQ(RegistryText(root, zolmar::kRegistrationKey, zolmar::kPathValue), dll);
    const std::wstring server_key = std::wstring(zolmar::kClassKey) + L"\\InprocServer32";
    EXPECT_EQ(RegistryText(root, server_key, nullptr), dll);
    EXPECT_EQ(RegistryText(root, server_key, L"ThreadingModel"), L"Apartment");

    std::optional<MergedClassesView> classes_view;
    if (root == HKEY_CURRENT_USER) classes_view.emplace();
    zolmar::IZolmarComponent* component = nullptr;
    ASSERT_EQ(::CoCreateInstance(zolmar::kComponentClsid, nullptr, CLSCTX_INPROC_SERVER,
                                 zolmar::kComponentIid, reinterpret_cast<void**>(&component)),
              S_OK);
    EXPECT_EQ(ComponentVersion(component), kVersion);
    // The object's v-table lies in the image of the DLL that made it.
    const std::wstring loaded_from = ModuleFileOf(*reinterpret_cast<void**>(component));
    EXPECT_EQ(::CompareStringOrdinal(loaded_from.c_str(), -1, dll.c_str(), -1, TRUE), CSTR_EQUAL)
        << varnelo::WideToUtf8(loaded_from);
    component->Release();
  }

  // No trace of the registration below either root, and COM knows no class.
  void ExpectUnregistered() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      EXPECT_FALSE(RegistryKeyExists(root, zolmar::kRegistrationKey));
      EXPECT_FALSE(RegistryKeyExists(root, zolmar::kClassKey));
      EXPECT_FALSE(RegistryKeyExists(root, zolmar::kProductKey));
    }
    void* none = nullptr;
    EXPECT_EQ(::CoCreateInstance(zolmar::kComponentClsid, nullptr, CLSCTX_INPROC_SERVER,
                                 zolmar::kComponentIid, &none),
              REGDB_E_CLASSNOTREG);
  }

  varnelo::test::TempFolder folder_;
};

TEST_F(ZolmarComponent, Regsvr32RegistersMachineWideWhereItMayAndUnregisters) {
  // The build's own file, and a copy in a folder whose name has a blank and
  // Chinese characters, as in an install folder chosen by a user.
  const std::wstring copy_folder = folder_ / L"安装 目录\\";
  ASSERT_TRUE(::CreateDirectoryW(copy_folder.c_str(), nullptr));
  const std::wstring copy = copy_folder + kDllName;
  ASSERT_TRUE(::CopyFileW((kProductFolder + kDllName).c_str(), copy.c_str(), FALSE));

  for (const std::wstring& dll : {kProductFolder + kDllName, copy}) {
    SCOPED_TRACE(varnelo::WideToUtf8(dll));
    ASSERT_EQ(RunRegsvr32(L"/s", dll), DWORD{0});
    ExpectRegisteredBelow(HKEY_LOCAL_MACHINE, dll);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, zolmar::kClassKey));

    ASSERT_EQ(RunRegsvr32(L"/u /s", dll), DWORD{0});
    ExpectUnregistered();
  }
}

TEST_F(ZolmarComponent, RegistersForTheUserWhereTheMachineKeysAreClosed) {
  const std::wstring dll = kProductFolder + kDllName;
  UniqueModule module(::LoadLibraryW(dll.c_str()));
  ASSERT_TRUE(module.valid());
  using EntryPoint = HRESULT(STDAPICALLTYPE*)();
  const auto entry = [&](const char* name) {
    return reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), name)));
  };
  const EntryPoint register_server = entry("DllRegisterServer");
  const EntryPoint unregister_server = entry("DllUnregisterServer");
  ASSERT_NE(register_server, nullptr);
  ASSERT_NE(unregister_server, nullptr);

  {
    MachineKeysClosed closed;
    ASSERT_TRUE(closed.active());
    EXPECT_EQ(register_server(), S_OK);
  }
  EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, zolmar::kClassKey));
  ExpectRegisteredBelow(HKEY_CURRENT_USER, dll);

  // Unregistering, still without the machine's keys, removes it from there.
  {
    MachineKeysClosed closed;
    ASSERT_TRUE(closed.active());
    EXPECT_EQ(unregister_server(), S_OK);
  }
  ExpectUnregistered();

  // A later elevated registration of the same file moves it machine-wide and
  // leaves no per-user copy to shadow it.
  {
    MachineKeysClosed closed;
    ASSERT_EQ(register_server(), S_OK);
  }
  ASSERT_EQ(register_server(), S_OK);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, zolmar::kClassKey));
  ExpectRegisteredBelow(HKEY_LOCAL_MACHINE, dll);
  EXPECT_EQ(unregister_server(), S_OK);
  ExpectUnregistered();
}

TEST_F(ZolmarComponent, UnregisteringTwiceSucceedsAndKeepsWhatIsNotItsOwn) {
  const std::wstring dll = kProductFolder + kDllName;
  // A setting of the product beside the registration stays.
  {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, zolmar::kProductKey, 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    UniqueRegistryKey owner(key);
    const wchar_t text[] = L"x";
    ASSERT_EQ(::RegSetValueExW(key, L"Setting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                               sizeof(text)),
              ERROR_SUCCESS);
  }
  ASSERT_EQ(RunRegsvr32(L"/s", dll), DWORD{0});
  ASSERT_EQ(RunRegsvr32(L"/u /s", dll), DWORD{0});
  EXPECT_EQ(RunRegsvr32(L"/u /s", dll), DWORD{0});
  EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, zolmar::kRegistrationKey));
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, zolmar::kProductKey, L"Setting"), L"x");
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, zolmar::kProductKey);

  // Another installation's registration of the class (a copy elsewhere) is
  // not this file's to remove.
  const std::wstring copy = folder_ / kDllName;
  ASSERT_TRUE(::CopyFileW(dll.c_str(), copy.c_str(), FALSE));
  ASSERT_EQ(RunRegsvr32(L"/s", copy), DWORD{0});
  EXPECT_EQ(RunRegsvr32(L"/u /s", dll), DWORD{0});
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, zolmar::kRegistrationKey, zolmar::kPathValue), copy);
  ASSERT_EQ(RunRegsvr32(L"/u /s", copy), DWORD{0});
  EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, zolmar::kClassKey));
}

// The server's entry points as COM calls them, without the registry.
class ZolmarServer : public testing::Test {
 protected:
  using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

  void SetUp() override {
    module_.reset(::LoadLibraryW((kProductFolder + kDllName).c_str()));
    ASSERT_TRUE(module_.valid());
    get_class_object_ = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module_.get(), "DllGetClassObject")));
    can_unload_now_ = reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module_.get(), "DllCanUnloadNow")));
    ASSERT_NE(get_class_object_, nullptr);
    ASSERT_NE(can_unload_now_, nullptr);
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer"}) {
      EXPECT_NE(::GetProcAddress(module_.get(), name), nullptr) << name;
    }
  }

  IClassFactory* ClassObject() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(get_class_object_(zolmar::kComponentClsid, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }

  UniqueModule module_;
  GetClassObjectFunction get_class_object_ = nullptr;
  CanUnloadNowFunction can_unload_now_ = nullptr;
};

TEST_F(ZolmarServer, OffersOnlyItsOwnClassAndInterfaces) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(get_class_object_(zolmar::kComponentIid, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  IClassFactory* factory = ClassObject();
  ASSERT_NE(factory, nullptr);
  IUnknown* outer = factory;  // any non-null outer object asks for aggregation
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            S_OK);
  zolmar::IZolmarComponent* component = nullptr;
  ASSERT_EQ(unknown->QueryInterface(zolmar::kComponentIid, reinterpret_cast<void**>(&component)),
            S_OK);
  EXPECT_EQ(ComponentVersion(component), kVersion);
  // COM identity: IUnknown asked through any interface is the same pointer.
  IUnknown* identity = nullptr;
  ASSERT_EQ(component->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, unknown);
  EXPECT_EQ(component->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(component->GetVersion(nullptr), E_POINTER);
  identity->Release();
  component->Release();
  unknown->Release();
  factory->Release();
}

TEST_F(ZolmarServer, CanUnloadOnlyWhenNothingIsInUse) {
  EXPECT_EQ(can_unload_now_(), S_OK);

  IClassFactory* factory = ClassObject();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(can_unload_now_(), S_FALSE);  // the class object itself
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(can_unload_now_(), S_FALSE);  // an object and a lock

  object->Release();
  EXPECT_EQ(can_unload_now_(), S_FALSE);  // the lock
  factory = ClassObject();
  ASSERT_NE(factory, nullptr);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(can_unload_now_(), S_OK);
}

TEST(ZolmarFiles, CarryTheVersionResource) {
  const WORD numbers[] = {ZOLMAR_VERSION_NUMBERS};
  struct Case {
    std::wstring name;
    DWORD type;
  };
  for (const Case& file : {Case{L"Zolmar.exe", VFT_APP}, Case{kDllName, VFT_DLL}}) {
    SCOPED_TRACE(varnelo::WideToUtf8(file.name));
    const std::wstring path = kProductFolder + file.name;
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(numbers[1], numbers[0])));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(numbers[3], numbers[2])));
    EXPECT_EQ(fixed->dwFileType, file.type);

    const auto text = [&](const wchar_t* name) { return varnelo::test::VersionString(info.data(), name); };
    EXPECT_EQ(text(L"ProductVersion"), kVersion);
    EXPECT_EQ(text(L"FileVersion"), kVersion);
    EXPECT_EQ(text(L"OriginalFilename"), file.name);
  }
}

struct ProcessWindowSearch {
  DWORD id;
  const wchar_t* caption;
  HWND found;
};

// EnumWindows calls back through CALLBACK (__stdcall on i686), which a
// lambda's conversion to a function pointer does not give.
BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter) {
  auto* s = reinterpret_cast<ProcessWindowSearch*>(parameter);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t text[256] = {};
  ::GetWindowTextW(window, text, 256);
  if (owner == s->id && std::wstring(text) == s->caption) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// The top-level window of process `id` with the given caption.
HWND FindProcessWindow(DWORD id, const wchar_t* caption) {
  ProcessWindowSearch search{id, caption, nullptr};
  ::EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(ZolmarProgram, ShowsItsVersionAndClosesOnRequest) {
  ChildProcess program(L"\"" + kProductFolder + L"Zolmar.exe\"");
  ASSERT_TRUE(program.started());
  ::WaitForInputIdle(program.handle(), 30000);
  // Wait for the window as long as the program runs, within a limit that only
  // guards against a hang.
  HWND window = nullptr;
  for (int tries = 0; tries < 600 && window == nullptr; ++tries) {
    window = FindProcessWindow(program.id(), zolmar::kWindowTitle);
    if (window == nullptr && program.WaitForExit(50)) break;
  }
  ASSERT_NE(window, nullptr);

  HWND label = ::GetDlgItem(window, zolmar::kVersionControlId);
  ASSERT_NE(label, nullptr);
  wchar_t text[64] = {};
  ::SendMessageW(label, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::wstring(text), L"Zolmar " + kVersion);
  EXPECT_TRUE(::IsWindowVisible(window));

  ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(program.WaitForExit(30000), DWORD{0});
}

}  // namespace
