// The switch of a real installation: its files as the switch renames them,
// and the journal kept in its working folder, written before the first
// rename and removed once the installation is whole again in one release.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "release_switch/release_switch.h"
#include "release_switch/switch_journal.h"

namespace varnelo {

// Below the install folder, on its volume, so every rename of a switch stays
// on one volume and is atomic.
inline constexpr std::string_view kSwitchJournalPath = "log\\switch.journal";
inline constexpr std::string_view kStagingFolderPath = "log\\staging\\";

// The files below an install folder (ending in a backslash). A rename makes
// the target's folder where it is missing and is on the disk when it returns.
class InstallFolderFiles final : public SwitchFiles {
 public:
  // `after_rename`, when set, is called after every rename (test builds
  // slow a switch down with it, to be cut in the middle).
  explicit InstallFolderFiles(std::wstring install_folder,
                              std::function<void()> after_rename = {});
  [[nodiscard]] bool Exists(const std::string& path) override;
  [[nodiscard]] uint32_t Rename(const std::string& from, const std::string& to) override;

 private:
  std::wstring FullPath(const std::string& relative) const;
  std::wstring install_folder_;
  std::function<void()> after_rename_;
};

struct InstallationSwitch {
  SwitchOutcome outcome;
  // Non-zero when the journal could not be written (nothing was renamed
  // then) or, after a switch that ended whole, not removed.
  DWORD journal_error = 0;
};

// Writes the journal durably, runs the switch and, when it ends whole
// (switched or undone), removes the journal; after a switch, also the old
// files set aside. One still in use (a running program) stays, marked to be
// deleted at the next restart where this process may ask for that, and is
// otherwise removed by a later run. `after_rename` as InstallFolderFiles's.
[[nodiscard]] InstallationSwitch SwitchInstallation(const std::wstring& install_folder,
                                                    const SwitchJournal& journal,
                                                    std::function<void()> after_rename = {});

struct CutSwitch {
  // Set when the journal was read: what its finish came to.
  std::optional<InstallationSwitch> finished;
  // Set when a journal is there but cannot be read; it is left as it is.
  std::optional<JournalProblem> unreadable;
  DWORD read_error = 0;
};

// At the program's start, before anything else touches the installation: a
// switch whose journal is still in `install_folder` was cut short, and is
// finished (or undone) now. nullopt when there is no journal.
[[nodiscard]] std::optional<CutSwitch> FinishCutSwitch(const std::wstring& install_folder);

}  // namespace varnelo
