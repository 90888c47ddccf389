/*
 * Deletes an installation's shortcuts from the desktop and the Start Menu, but only after reading
 * each link file and finding that it points at the given program. RemoveShortcutsTo builds the
 * same file names as CreateShortcuts, ShortcutTarget loads the link through COM, and SamePath
 * compares the two paths. A link that cannot be read yields an empty path, which does not equal a
 * non-empty target, so the file stays.
 */
#include "installer/shortcut_removal.h"

#include <windows.h>

#include <shobjidl.h>

#include "platform/com_ptr.h"
#include "platform/file_system.h"
#include "platform/shell_folders.h"
#include "platform/shell_link_ids.h"

namespace varnelo {
namespace {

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
  // SLGP_RAWPATH asks for the path as stored, with any environment variables left unexpanded.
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
  for (const ShellFolder folder : {ShellFolder::kDesktop, ShellFolder::kStartMenu}) {
    const std::wstring lnk = ShellFolderPathOf(folder) + L"\\" + name + L".lnk";
    if (!FileExists(lnk) || !SamePath(ShortcutTarget(lnk), target)) continue;
    // A file that cannot be deleted is just left out of the result; the loop still goes on to the
    // next folder.
    if (::DeleteFileW(lnk.c_str())) removed.push_back(lnk);
  }
  return removed;
}

}  // namespace varnelo
