// The journal of a release switch: which installed files an update replaces,
// adds or removes, and where their new and old bytes wait meanwhile. It is
// written, durably, before the first rename, so that a switch cut short (the
// process killed, the machine off) can be finished at the next start.
//
// The file is UTF-8 text, one line per step, fields separated by a tab
// (Windows paths hold no control characters):
//   varnelo-switch 1
//   <target>\t<staged>\t<aside>\t<R or N>   (staged empty: the file goes)
//   ...
//   end <step count> <FNV-1a 64 of every line before this one, in hex>
// Paths are relative to the install folder, with backslashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

struct SwitchStep {
  // The installed file the step changes.
  std::string target;
  // The new bytes, checked and waiting to be renamed to `target`; empty when
  // the new release no longer has the file.
  std::string staged;
  // Where the old file goes while the switch runs; it is restored from there
  // when the switch is undone, and deleted once the switch is complete.
  std::string aside;
  // Whether `target` existed when the journal was written ("R"): a new file
  // ("N") has nothing to set aside, and undoing its step removes it.
  bool replaces = true;

  friend bool operator==(const SwitchStep&, const SwitchStep&) = default;
};

struct SwitchJournal {
  std::vector<SwitchStep> steps;

  friend bool operator==(const SwitchJournal&, const SwitchJournal&) = default;
};

enum class JournalProblem {
  kNotAJournal,   // no "varnelo-switch 1" first line
  kBadStep,       // a step line without its four fields, or with an empty target or aside
  kNoEnd,         // cut short: no end line
  kCountMismatch, // the end line's count is not the number of steps
  kDigestMismatch // the lines are not those the end line was written for
};
[[nodiscard]] const char* to_string(JournalProblem problem);

[[nodiscard]] std::string WriteSwitchJournal(const SwitchJournal& journal);

struct JournalReading {
  std::optional<SwitchJournal> journal;
  JournalProblem problem = JournalProblem::kNotAJournal;  // when there is no journal
};
[[nodiscard]] JournalReading ReadSwitchJournal(std::string_view text);

}  // namespace varnelo
