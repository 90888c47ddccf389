/*
 * Works out which files an update touches and in what order. DroppedPaths compares old and new
 * lists by folded name; PlanUpdateSwitch turns staged files, dropped files and the new list into
 * steps, each with an aside name. Nothing is renamed here: the disk is only asked about through
 * `exists`, so a plan describes the files as they are at that moment.
 */
#include "release_switch/update_switch_plan.h"

#include <set>

#include "common/utf8.h"
#include "common/windows_case.h"

namespace varnelo {
namespace {

// The name Windows sees: upper case as it folds it. A path that is no
// UTF-8 (never one of a list) is compared byte for byte.
std::u16string FoldedName(const std::string& path) {
  const std::optional<std::u16string> wide = Utf8ToUtf16Strict(path);
  if (!wide) return std::u16string(path.begin(), path.end());
  return WindowsUpperCase(*wide);
}

}  // namespace

std::string AsideNameFor(std::string_view staging_folder, size_t index,
                         const std::function<bool(const std::string&)>& exists) {
  const std::string base = std::string(staging_folder) + std::to_string(index) + ".old";
  std::string name = base;
  // Index 3 gives `3.old` below the folder, then `3.old.1` and `3.old.2` while the names before
  // are taken.
  for (unsigned n = 1; exists(name); ++n) name = base + "." + std::to_string(n);
  return name;
}

SwitchJournal PlanUpdateSwitch(const UpdateSwitchFiles& files, std::string_view staging_folder,
                               const std::function<bool(const std::string&)>& exists) {
  SwitchJournal journal;
  journal.steps.reserve(files.staged.size() + files.dropped.size() + 1);
  const auto add = [&](const std::string& target, const std::string& staged) {
    SwitchStep step;
    step.target = target;
    step.staged = staged;
    // The step's own position is the index: planned names are not on the disk yet, so `exists`
    // alone could not keep two steps apart.
    step.aside = AsideNameFor(staging_folder, journal.steps.size(), exists);
    step.replaces = exists(target);
    journal.steps.push_back(std::move(step));
  };
  for (const StagedFile& file : files.staged) add(file.target, file.staged);
  for (const std::string& path : files.dropped) {
    if (exists(path)) add(path, {});
  }
  add(files.list.target, files.list.staged);
  return journal;
}

std::vector<std::string> DroppedPaths(const std::vector<std::string>& old_paths,
                                      const std::vector<std::string>& new_paths) {
  std::set<std::u16string> kept;
  for (const std::string& path : new_paths) kept.insert(FoldedName(path));
  std::set<std::u16string> seen;
  std::vector<std::string> dropped;
  for (const std::string& path : old_paths) {
    const std::u16string folded = FoldedName(path);
    // The insert succeeds once per folded name: with `A.dll` and then `a.dll` both gone from the
    // new list, only `A.dll` is returned.
    if (kept.count(folded) == 0 && seen.insert(folded).second) dropped.push_back(path);
  }
  return dropped;
}

}  // namespace varnelo
