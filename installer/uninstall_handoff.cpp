#include "installer/uninstall_handoff.h"

#include <cstdint>
#include <string>

#include "format/repository_contract.h"
#include "installer/sweep_temp_files.h"
#include "installer/user_texts.h"
#include "platform/file_system.h"
#include "platform/force_delete.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// How long the copy waits for the original to end once it has its code, and
// for its file to become deletable after that (the system lets go of a
// program's image a moment after the process has ended).
constexpr DWORD kOriginalEndWaitMs = 30000;
constexpr int kDeleteTries = 50;
constexpr DWORD kDeleteRetryMs = 100;

std::optional<uint64_t> ParseDecimal(std::u16string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  return value;
}

HANDLE HandleFromValue(uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

std::wstring HandleText(HANDLE handle) {
  return std::to_wstring(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
}

}  // namespace

std::wstring UserTemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  return WithTrailingBackslash(std::wstring(buffer, n));
}

std::optional<ExitCode> HandUninstallToTemporaryCopy(std::wstring_view arguments) {
  const std::wstring program = ProgramPath();
  const std::wstring temp = UserTemporaryFolder();
  if (program.empty() || temp.empty()) return std::nullopt;
  // Copies that earlier uninstalls left behind (each could not delete itself).
  SweepTempFiles(temp, SweepReach::kFolderOnly);
  const std::wstring copy = temp + AsciiToWide(contract::kTempFilePrefix) + L"Uninstall" +
                            std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  if (!::CopyFileW(program.c_str(), copy.c_str(), FALSE)) return std::nullopt;

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inherited, 0)) {
    ::DeleteFileW(copy.c_str());
    return std::nullopt;
  }
  UniqueKernelHandle read_end(read_raw), write_end(write_raw);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  HANDLE self_raw = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                         &self_raw, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    ::DeleteFileW(copy.c_str());
    return std::nullopt;
  }
  UniqueKernelHandle self(self_raw);

  std::wstring command = L"\"" + copy + L"\" " + std::wstring(arguments) + L" /HANDOFF=" +
                         HandleText(write_end.get()) + L"," + HandleText(self.get());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
    ::DeleteFileW(copy.c_str());
    return std::nullopt;
  }
  UniqueKernelHandle copy_process(started.hProcess);
  UniqueKernelHandle copy_thread(started.hThread);
  // Only the copy holds the write end now: the read below ends when the copy
  // writes its code or ends without one.
  write_end.reset();
  self.reset();

  int32_t code = 0;
  DWORD got = 0, total = 0;
  auto* bytes = reinterpret_cast<char*>(&code);
  while (total < sizeof code &&
         ::ReadFile(read_end.get(), bytes + total, sizeof code - total, &got, nullptr) && got > 0) {
    total += got;
  }
  if (total == sizeof code) return static_cast<ExitCode>(code);
  // The copy ended without a word (it failed to start its work, or crashed):
  // its own exit code says what it can.
  ::WaitForSingleObject(copy_process.get(), INFINITE);
  DWORD exit_code = static_cast<DWORD>(ExitCode::kUnexpected);
  ::GetExitCodeProcess(copy_process.get(), &exit_code);
  return static_cast<ExitCode>(exit_code);
}

std::optional<UninstallHandoff> ParseUninstallHandoff(std::u16string_view value) {
  const size_t comma = value.find(u',');
  if (comma == std::u16string_view::npos) return std::nullopt;
  const std::optional<uint64_t> pipe = ParseDecimal(value.substr(0, comma));
  const std::optional<uint64_t> process = ParseDecimal(value.substr(comma + 1));
  if (!pipe || !process || *pipe == 0 || *process == 0) return std::nullopt;
  UninstallHandoff handoff;
  handoff.report_pipe.reset(HandleFromValue(*pipe));
  handoff.original_process.reset(HandleFromValue(*process));
  return handoff;
}

std::wstring OriginalProgramPath(const UninstallHandoff& handoff) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(handoff.original_process.get(), 0, path.data(), &size)) {
    return {};
  }
  path.resize(size);
  return path;
}

void FinishUninstallHandoff(UninstallHandoff& handoff, ExitCode code,
                            const std::wstring& original_program, RunLog& log) {
  const auto value = static_cast<int32_t>(code);
  DWORD written = 0;
  ::WriteFile(handoff.report_pipe.get(), &value, sizeof value, &written, nullptr);
  handoff.report_pipe.reset();
  if (::WaitForSingleObject(handoff.original_process.get(), kOriginalEndWaitMs) != WAIT_OBJECT_0) {
    return;  // still running: its file stays, as any file in use would
  }
  if (!FileExists(original_program)) return;
  for (int i = 0; i < kDeleteTries; ++i) {
    if (::DeleteFileW(original_program.c_str())) {
      ::RemoveDirectoryW(FolderOfPath(original_program).c_str());
      return;
    }
    ::Sleep(kDeleteRetryMs);
  }
  if (ForceDeleteFile(original_program) == 0) {
    log.Write(InUseNote(original_program));
  } else {
    log.Write(NotDeletedNote(original_program));
  }
}

}  // namespace varnelo
