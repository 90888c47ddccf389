// varnelo-bench-driver: one timed run of VarneloSetup.exe, driven as a person
// would, for scripts/bench.
//
//   varnelo-bench-driver install SETUP_EXE INSTALL_FOLDER
//       chooses INSTALL_FOLDER (it must exist) through "浏览", presses "开始安装"
//   varnelo-bench-driver update SETUP_EXE
//       presses "开始更新" in an installed copy
//
// Then waits for the message box, reads the program's peak working set while
// the program still runs (the box is its last act), answers the box and waits
// for the program to end. The idle window's working set is read just before
// the press. Prints one line:
//   bench result=ok|failed click=T box=T closed=T exit=T elapsed_s=S
//         peak_working_set=BYTES idle_working_set=BYTES message="..."
// T are Unix times in seconds from the system clock, which under Wine is the
// Linux host's: they line up with nginx's $msec and a Linux file watcher.
// elapsed_s runs from the press of the start button to the program's end.
// Exit code 0 when the box says "安装成功！" and the program ends with 0.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "platform/win_text.h"
#include "tests/e2e/ui_driver.h"

namespace {

using namespace varnelo;
using namespace varnelo::e2e;

constexpr DWORD kWindowTimeout = 60000;
// The largest run of the benchmark takes minutes.
constexpr DWORD kRunTimeout = 3600000;

void Say(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

int Fail(const std::wstring& why) {
  Say("bench result=failed reason=\"" + WideToUtf8(why) + "\"");
  return 1;
}

double UnixNow() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(ticks - 116444736000000000ull) / 1e7;
}

double Counter() {
  LARGE_INTEGER frequency{}, now{};
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Seconds(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", t);
  return text;
}

int Run(const std::wstring& exe, const std::wstring& install_folder, bool update) {
  const std::wstring caption = update ? L"Varnelo - 更新程序" : L"Varnelo - 安装程序";
  const std::wstring start_text = update ? L"开始更新" : L"开始安装";
  DrivenProcess process = DrivenProcess::Launch(exe);
  HWND window = WaitForTopWindow(process.id(), L"VarneloSetupWindow", caption, kWindowTimeout);
  if (window == nullptr) return Fail(L"no window \"" + caption + L"\"");
  HWND start = FindControl(window, L"Button", start_text);
  if (start == nullptr) return Fail(L"no button \"" + start_text + L"\"");
  if (!update) {
    HWND browse = FindControl(window, L"Button", L"浏览");
    HWND edit = FindControl(window, L"Edit");
    if (browse == nullptr || edit == nullptr) return Fail(L"no folder field");
    Press(browse);
    if (!ChooseFolder(process, install_folder, kWindowTimeout)) {
      return Fail(L"the folder dialog did not take " + install_folder);
    }
    if (!WaitUntil([&] { return TextOf(edit) == install_folder; }, 10000)) {
      return Fail(L"the folder field shows " + TextOf(edit));
    }
  }

  // The idle window's working set, the base of the run's memory.
  PROCESS_MEMORY_COUNTERS idle{};
  idle.cb = sizeof idle;
  const bool have_idle = ::K32GetProcessMemoryInfo(process.handle(), &idle, sizeof idle);
  const double click = UnixNow();
  const double click_counter = Counter();
  Press(start);
  const auto box = WaitForMessageBox(process.id(), kRunTimeout);
  if (!box) return Fail(L"no message box");
  const double box_time = UnixNow();
  // VmHWM of the program's Linux process, as Wine reports it.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  const bool have_memory = ::K32GetProcessMemoryInfo(process.handle(), &counters, sizeof counters);
  CloseMessageBox(*box);
  const double closed = UnixNow();
  const auto code = process.WaitForExit(60000);
  const double exit_counter = Counter();
  const double exit_time = UnixNow();
  if (!code) return Fail(L"the program did not exit");

  const bool ok = box->text == L"安装成功！" && *code == 0;
  Say(std::string("bench result=") + (ok ? "ok" : "failed") + " click=" + Seconds(click) +
      " box=" + Seconds(box_time) + " closed=" + Seconds(closed) + " exit=" + Seconds(exit_time) +
      " elapsed_s=" + Seconds(exit_counter - click_counter) + " peak_working_set=" +
      (have_memory ? std::to_string(counters.PeakWorkingSetSize) : std::string("unknown")) +
      " idle_working_set=" +
      (have_idle ? std::to_string(idle.WorkingSetSize) : std::string("unknown")) +
      " exit_code=" + std::to_string(*code) + " message=\"" + WideToUtf8(box->text) + "\"");
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  try {
    if (command == L"install" && argc == 4) return Run(argv[2], argv[3], false);
    if (command == L"update" && argc == 3) return Run(argv[2], L"", true);
  } catch (const std::exception& e) {
    return Fail(Utf8ToWide(e.what()));
  }
  Say("usage: varnelo-bench-driver install SETUP_EXE INSTALL_FOLDER | update SETUP_EXE");
  return 2;
}
