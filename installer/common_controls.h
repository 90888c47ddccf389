// The common controls library (comctl32.dll), loaded at run time.
//
// comctl32.dll is no KnownDLL: imported statically, it would be mapped before
// the program's first instruction, and its own imports (uxtheme.dll,
// version.dll, ...) searched for in the program's folder first, where a
// downloads folder can hold planted copies. Loaded here, after the program
// has restricted the search to the system folder, it and everything it pulls
// in come from the system; the name is still resolved through the process's
// activation context (the program's manifest), so Common Controls 6 is the
// library taken.
#pragma once

#include <windows.h>

namespace varnelo {

enum class CommonControlsStatus {
  kReady,             // loaded, and the classes asked for are registered
  kNotLoaded,         // comctl32.dll could not be loaded (error: the loader's code)
  kEntryMissing,      // the library lacks InitCommonControlsEx
  kClassesRefused,    // InitCommonControlsEx returned FALSE
};

struct CommonControlsResult {
  CommonControlsStatus status = CommonControlsStatus::kNotLoaded;
  DWORD error = 0;
  HMODULE module = nullptr;  // the library, kept loaded for the life of the process
};

// Loads comctl32.dll from the system folder through the calling thread's
// activation context and registers the window classes in `classes`
// (ICC_* flags, as InitCommonControlsEx takes them). Call on the window's
// thread before the first control is made.
[[nodiscard]] CommonControlsResult LoadCommonControls(DWORD classes);

}  // namespace varnelo
