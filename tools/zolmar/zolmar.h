// The sample product Zolmar as installations see it: the names, the registry
// places and the one COM class of its in-process component. Shared by the
// product's own code and by the programs that check an installation.
#pragma once

#include <unknwn.h>
#include <windows.h>

namespace zolmar {

// The main window of Zolmar.exe: found by its caption; its static control
// kVersionControlId reads "Zolmar <version>".
inline constexpr const wchar_t* kWindowClass = L"ZolmarMainWindow";
inline constexpr const wchar_t* kWindowTitle = L"Zolmar";
inline constexpr int kVersionControlId = 100;

// DllRegisterServer writes the class machine-wide, below
// HKEY_LOCAL_MACHINE, where this process may (an elevated start), and
// otherwise for the current user, below HKEY_CURRENT_USER (a per-user
// installation). The registration record lies beside the class, under the
// same root: "Component" = "<dll file name> <version>", "Path" = the full
// path of the registered DLL. DllUnregisterServer removes both from the root
// whose class names this DLL, and leaves alone a registration of the same
// class by another installation.
inline constexpr const wchar_t* kRegistrationKey = L"Software\\Zolmar\\Registration";
inline constexpr const wchar_t* kProductKey = L"Software\\Zolmar";
inline constexpr const wchar_t* kComponentValue = L"Component";
inline constexpr const wchar_t* kPathValue = L"Path";

// {FFDA2E67-4B3D-4D0E-AE43-884D05F947E3}
inline constexpr CLSID kComponentClsid = {
    0xffda2e67, 0x4b3d, 0x4d0e, {0xae, 0x43, 0x88, 0x4d, 0x05, 0xf9, 0x47, 0xe3}};
inline constexpr const wchar_t* kComponentClsidText = L"{FFDA2E67-4B3D-4D0E-AE43-884D05F947E3}";
// The class registration, below either root (see above).
inline constexpr const wchar_t* kClassKey =
    L"Software\\Classes\\CLSID\\{FFDA2E67-4B3D-4D0E-AE43-884D05F947E3}";

// {29DC42AB-D8A7-46B5-87F0-BA10FE9E982E}
inline constexpr IID kComponentIid = {
    0x29dc42ab, 0xd8a7, 0x46b5, {0x87, 0xf0, 0xba, 0x10, 0xfe, 0x9e, 0x98, 0x2e}};

// The component's one interface. It has no proxy: it is for callers in the
// object's own apartment, which is where an in-process Apartment object lives.
// COM fixes an interface's v-table to its methods alone, so there is no
// virtual destructor: objects free themselves in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IZolmarComponent : public IUnknown {
  // The version compiled into the component, e.g. L"1.0.0", allocated with
  // CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetVersion(LPWSTR* version) = 0;

 protected:
  ~IZolmarComponent() = default;
};
#pragma GCC diagnostic pop

}  // namespace zolmar
