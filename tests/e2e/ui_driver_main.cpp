// varnelo-ui-driver: runs VarneloSetup.exe as a person would, for the demo.
//
//   varnelo-ui-driver install SETUP_EXE SCREENSHOT_DIR
//       keeps the default folder, presses "开始安装", closes "安装成功！"
//   varnelo-ui-driver update SETUP_EXE SCREENSHOT_DIR
//       presses "开始更新" in the installed copy, closes "安装成功！"
//   varnelo-ui-driver cut-update SETUP_EXE MILLISECONDS
//       presses "开始更新" in the installed copy and, MILLISECONDS after the
//       first file of the update is staged (in log\staging\ beside the
//       program), ends the process at once, as a crash or a power cut would
//   varnelo-ui-driver shortcut LNK_FILE
//       prints the target of a shortcut
// Prints what it sees, one line per step (UTF-8); exit code 0 when every step
// went as a user expects.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cwchar>
#include <string>

#include "platform/win_text.h"
#include "tests/e2e/ui_driver.h"

namespace {

using namespace varnelo;
using namespace varnelo::e2e;

void Say(const std::wstring& line) {
  const std::string bytes = WideToUtf8(line + L"\n");
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

int Fail(const std::wstring& why) {
  Say(L"FAILED: " + why);
  return 1;
}

int Run(const std::wstring& exe, const std::wstring& shots, bool update) {
  const std::wstring caption = update ? L"Varnelo - 更新程序" : L"Varnelo - 安装程序";
  const std::wstring start_text = update ? L"开始更新" : L"开始安装";
  DrivenProcess process = DrivenProcess::Launch(exe);
  HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow", caption, 30000);
  if (window == nullptr) return Fail(L"no window \"" + caption + L"\"");
  Say(L"window: \"" + TextOf(window) + L"\"");
  HWND edit = FindControl(window, L"Edit");
  HWND start = FindControl(window, L"Button", start_text);
  HWND bar = FindControl(window, PROGRESS_CLASSW);
  if (start == nullptr) return Fail(L"no button \"" + start_text + L"\"");
  Say(L"install folder field: \"" + TextOf(edit) + L"\"" +
      (::IsWindowVisible(edit) ? L"" : L" (hidden: update mode)"));
  const std::wstring mode = update ? L"update" : L"install";
  SaveScreenshot(window, shots + L"\\demo-" + mode + L"-mode.png");
  Say(L"press \"" + start_text + L"\"");
  Press(start);
  WaitUntil(
      [&] {
        return ::SendMessageW(bar, PBM_GETPOS, 0, 0) >= 1 || WaitForMessageBox(process.id(), 0);
      },
      120000);
  SaveScreenshot(window, shots + L"\\demo-" + mode + L"-running.png");
  auto box = WaitForMessageBox(process.id(), 300000);
  if (!box) return Fail(L"no message box");
  SaveScreenshot(nullptr, shots + L"\\demo-" + mode + L"-done.png");
  Say(L"message box \"" + box->caption + L"\": \"" + box->text + L"\"");
  CloseMessageBox(*box);
  if (box->text != L"安装成功！") return Fail(L"the run did not succeed");
  const auto code = process.WaitForExit(30000);
  if (!code) return Fail(L"the program did not exit");
  Say(L"program exited with code " + std::to_wstring(*code));
  return *code == 0 ? 0 : 1;
}

int PrintShortcut(const std::wstring& lnk) {
  const auto fields = ReadShortcut(lnk);
  if (!fields) {
    Say(L"missing: " + lnk);
    return 1;
  }
  Say(L"-> " + fields->target + L"  (in " + fields->working_directory + L", \"" +
      fields->description + L"\")");
  return 0;
}

// Files below `folder`, at any depth.
size_t FilesBelow(const std::wstring& folder) {
  size_t count = 0;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    count += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FilesBelow(folder + L"\\" + name)
                                                                 : 1;
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return count;
}

int CutUpdate(const std::wstring& exe, DWORD after_ms) {
  DrivenProcess process = DrivenProcess::Launch(exe);
  HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow", L"Varnelo - 更新程序", 30000);
  if (window == nullptr) return Fail(L"no window \"Varnelo - 更新程序\"");
  HWND start = FindControl(window, L"Button", L"开始更新");
  if (start == nullptr) return Fail(L"no button \"开始更新\"");
  Say(L"press \"开始更新\"");
  Press(start);
  const std::wstring staging = exe.substr(0, exe.find_last_of(L'\\')) + L"\\log\\staging";
  if (!WaitUntil([&] { return FilesBelow(staging) > 0; }, 120000)) {
    return Fail(L"no file was staged");
  }
  ::Sleep(after_ms);
  const HWND progress = FindControl(window, PROGRESS_CLASSW);
  const auto position = ::SendMessageW(progress, PBM_GETPOS, 0, 0);
  const auto maximum = ::SendMessageW(progress, PBM_GETRANGE, FALSE, 0);
  const size_t staged = FilesBelow(staging);
  process.Kill();
  if (!process.WaitForExit(10000)) return Fail(L"the program did not end");
  Say(L"killed the program at " + std::to_wstring(position) + L" of " +
      std::to_wstring(maximum) + L" files done, " + std::to_wstring(staged) +
      L" file(s) in log\\staging");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  try {
    if ((command == L"install" || command == L"update") && argc == 4) {
      return Run(argv[2], argv[3], command == L"update");
    }
    if (command == L"cut-update" && argc == 4) {
      return CutUpdate(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    if (command == L"shortcut" && argc == 3) return PrintShortcut(argv[2]);
  } catch (const std::exception& e) {
    return Fail(Utf8ToWide(e.what()));
  }
  Say(L"usage: varnelo-ui-driver install|update SETUP_EXE SCREENSHOT_DIR | "
      L"cut-update SETUP_EXE MILLISECONDS | shortcut LNK");
  return 2;
}
