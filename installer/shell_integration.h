// What finishes an installation on the Windows side: the shortcuts, the
// question of 64-bit Windows, and the launch of the component registration.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "installer/run_failures.h"

namespace varnelo {

// Puts "<name>.lnk" on the current user's desktop and directly in the Start
// Menu folder (platform/shell_folders.h), in this order, pointing at
// `target` with its folder as working directory and `description`; an
// existing file of that name is replaced. Stops at the first step that
// fails and says which (a desktop shortcut may then be in place without
// the Start Menu's). COM must be initialised on the calling thread.
[[nodiscard]] std::optional<ShortcutFailure> CreateShortcuts(const std::wstring& name,
                                                             const std::wstring& description,
                                                             const std::wstring& target);

// True when the machine runs 64-bit Windows on an x64 or Itanium processor.
bool IsWindows64Bit();

// The decision behind IsWindows64Bit, from what the system answers:
// whether IsWow64Process exists and what it says of this process, whether
// GetNativeSystemInfo exists and the processor architecture it gives.
bool DecideWindows64Bit(bool has_is_wow64_process, bool is_wow64, bool has_native_system_info,
                        WORD native_architecture);

// The product's in-process component below `folder` (which ends in a
// backslash): zolmar64.dll on 64-bit Windows, else zolmar32.dll.
std::wstring ComponentPath(const std::wstring& folder, bool windows_64bit);

enum class Registration { kRegister, kUnregister };

// The command that registers (an install or update) or unregisters (the
// uninstall) the component below `folder`: regsvr32 by its full path in
// `system_folder`, silent ("/s", or "/u /s"), with the component's quoted
// path.
std::wstring RegistrationCommand(Registration registration, const std::wstring& system_folder,
                                 const std::wstring& folder, bool windows_64bit);

// The system folder ("C:\Windows\System32" or its WOW64 view).
std::wstring SystemFolder();

}  // namespace varnelo
