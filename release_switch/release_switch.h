// Switching an installation from one release to the next in one short phase
// of renames, and back where that cannot be finished.
//
// Each step of a journal moves through these states (T: the target exists,
// S: the staged file exists, A: the set-aside old file exists):
//   a replaced file  T(old) S  -> S A  -> T(new) A
//   a new file       S         -> T(new)
//   a removed file   T(old)    -> A
// Renames on one volume are atomic, so a switch cut at any point leaves every
// step in one of these states, and each step's state can be read back from
// the files alone: going forward or back from there needs nothing else.
//
// A switch is complete when every step has reached its last state; the caller
// then deletes the journal, and after it the set-aside files. Undone, every
// target holds its old file again and the new bytes are back in staging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "release_switch/switch_journal.h"

namespace varnelo {

// The files as a switch sees them: paths relative to the install folder.
class SwitchFiles {
 public:
  virtual ~SwitchFiles() = default;
  [[nodiscard]] virtual bool Exists(const std::string& path) = 0;
  // Renames `from` to `to`, which does not exist, durably (the rename is on
  // the disk when it returns). 0 on success, else the system's error code.
  [[nodiscard]] virtual uint32_t Rename(const std::string& from, const std::string& to) = 0;
};

enum class SwitchEnd {
  kSwitched,  // every step complete: the new release is in place
  kUndone,    // the old release is in place again; the new bytes are staged
  kStuck,     // neither: a rename back failed too; the journal must stay
};
[[nodiscard]] const char* to_string(SwitchEnd end);

// The system error code that says a staged file is gone (ERROR_FILE_NOT_FOUND).
inline constexpr uint32_t kStagedFileMissing = 2;
// A file where the switch expected none (ERROR_ALREADY_EXISTS).
inline constexpr uint32_t kUnexpectedFile = 183;

struct SwitchOutcome {
  SwitchEnd end = SwitchEnd::kSwitched;
  // What stopped the way forward (kUndone, kStuck): the file and the
  // system's words for it; and for kStuck, the file that could not go back.
  std::string failed_path;
  uint32_t error = 0;
  std::string stuck_path;
  uint32_t stuck_error = 0;
};

// Runs every step forward, in order. Where a step cannot be done, every step
// is undone, in reverse order, so the old release is whole again.
[[nodiscard]] SwitchOutcome RunSwitch(const SwitchJournal& journal, SwitchFiles& files);

// A switch that was cut short, found at the next start: finished where every
// staged file is still there or already in place (the run had fetched and
// checked them all, so the user gets the release the run was making), and
// otherwise undone.
[[nodiscard]] SwitchOutcome FinishSwitch(const SwitchJournal& journal, SwitchFiles& files);

}  // namespace varnelo
