#include "installer/shortcut_removal.h"

#include <windows.h>

#include <shobjidl.h>

#include "installer/shell_integration.h"
#include "platform/com_ptr.h"
#include "platform/file_system.h"

namespace varnelo {
namespace {

constexpr CLSID kClsidShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidShellLinkW = {
    0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidPersistFile = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The target path a shortcut file names; empty when it cannot be read.
std::wstring ShortcutTarget(const std::wstring& lnk_file) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(::CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                reinterpret_cast<void**>(link.Put()))) ||
      FAILED(link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(file.Put()))) ||
      FAILED(file->Load(lnk_file.c_str(), STGM_READ))) {
    return {};
  }
  wchar_t target[MAX_PATH + 1] = {};
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) return {};
  return target;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::wstring> RemoveShortcutsTo(const std::wstring& name, const std::wstring& target) {
  std::vector<std::wstring> removed;
  for (const wchar_t* folder : {L"Desktop", L"Start Menu"}) {
    const std::wstring lnk = ReadShellFolder(folder) + L"\\" + name + L".lnk";
    if (!FileExists(lnk) || !SamePath(ShortcutTarget(lnk), target)) continue;
    if (::DeleteFileW(lnk.c_str())) removed.push_back(lnk);
  }
  return removed;
}

}  // namespace varnelo
