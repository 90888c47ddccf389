// A release switch cut or failing at every rename, then finished at the next
// start: the installation always ends wholly in one release, never a mix.
#include "release_switch/release_switch.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace varnelo {
namespace {

// Files in memory. A rename can be made to fail with an error, or the
// "machine" can go off just before a given rename (it throws PowerCut, and
// the files stay as they were after the renames before it).
struct PowerCut {};

class FakeFiles : public SwitchFiles {
 public:
  std::map<std::string, std::string> content;
  std::optional<size_t> fail_rename;  // the n-th rename from now (0: the next)
  std::optional<size_t> cut_before;   // the power goes before the n-th rename
  size_t renames = 0;

  bool Exists(const std::string& path) override { return content.count(path) != 0; }
  uint32_t Rename(const std::string& from, const std::string& to) override {
    const size_t n = renames++;
    if (cut_before == n) throw PowerCut{};
    if (fail_rename == n) return 32;  // ERROR_SHARING_VIOLATION: a file in use
    if (!Exists(from)) return 2;
    if (Exists(to)) return 183;
    content[to] = content[from];
    content.erase(from);
    return 0;
  }
  // Faults count from the next rename.
  void Reset() {
    renames = 0;
    fail_rename.reset();
    cut_before.reset();
  }
};

// Release 1: a.exe, b.dll, 旧.txt. Release 2 replaces a.exe, keeps b.dll,
// adds 数据\新.dat and no longer has 旧.txt.
const std::map<std::string, std::string> kRelease1 = {
    {"a.exe", "a1"}, {"b.dll", "b1"}, {"旧.txt", "old"}};
const std::map<std::string, std::string> kRelease2 = {
    {"a.exe", "a2"}, {"b.dll", "b1"}, {"数据\\新.dat", "new"}};

const SwitchJournal kJournal = {{
    {"a.exe", "log\\staging\\0.new", "log\\staging\\0.old", true},
    {"数据\\新.dat", "log\\staging\\1.new", "log\\staging\\1.old", false},
    {"旧.txt", "", "log\\staging\\2.old", true},
}};

// Release 1 installed and release 2's files staged, as before a switch.
FakeFiles Staged() {
  FakeFiles files;
  files.content = kRelease1;
  files.content["log\\staging\\0.new"] = "a2";
  files.content["log\\staging\\1.new"] = "new";
  return files;
}

// A switch whose power went before rename `cut` (none when it has fewer),
// its faults cleared for the next start.
FakeFiles SwitchCutBefore(size_t cut) {
  FakeFiles files = Staged();
  files.cut_before = cut;
  try {
    (void)RunSwitch(kJournal, files);
  } catch (const PowerCut&) {
  }
  files.Reset();
  return files;
}

// Which release the installed files are: 1, 2, or 0 for a mix.
int InstalledRelease(const FakeFiles& files) {
  std::map<std::string, std::string> installed;
  for (const auto& [path, bytes] : files.content) {
    if (path.rfind("log\\", 0) != 0) installed[path] = bytes;
  }
  if (installed == kRelease1) return 1;
  if (installed == kRelease2) return 2;
  return 0;
}

constexpr size_t kRenamesOfASwitch = 4;  // a.exe aside and in, 新.dat in, 旧.txt aside

TEST(ReleaseSwitch, RunsWholeAndKeepsTheOldFilesAsideUntilDeleted) {
  FakeFiles files = Staged();
  const SwitchOutcome outcome = RunSwitch(kJournal, files);
  EXPECT_EQ(outcome.end, SwitchEnd::kSwitched);
  EXPECT_EQ(files.renames, kRenamesOfASwitch);
  EXPECT_EQ(InstalledRelease(files), 2);
  EXPECT_EQ(files.content["log\\staging\\0.old"], "a1");
  EXPECT_EQ(files.content["log\\staging\\2.old"], "old");
  // Finishing a complete switch again changes nothing.
  files.Reset();
  EXPECT_EQ(FinishSwitch(kJournal, files).end, SwitchEnd::kSwitched);
  EXPECT_EQ(files.renames, 0u);
  EXPECT_EQ(InstalledRelease(files), 2);
}

TEST(ReleaseSwitch, ARenameThatFailsPutsTheOldReleaseBackAndTheNewBytesInStaging) {
  for (size_t n = 0; n < kRenamesOfASwitch; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n) + " fails");
    FakeFiles files = Staged();
    files.fail_rename = n;
    const SwitchOutcome outcome = RunSwitch(kJournal, files);
    EXPECT_EQ(outcome.end, SwitchEnd::kUndone);
    EXPECT_EQ(outcome.error, 32u);
    EXPECT_FALSE(outcome.failed_path.empty());
    EXPECT_EQ(files.content, Staged().content);  // as before: a later run can use the staging
  }
}

TEST(ReleaseSwitch, CutAtAnyRenameIsFinishedAtTheNextStart) {
  for (size_t cut = 0; cut <= kRenamesOfASwitch; ++cut) {
    SCOPED_TRACE("power cut before rename " + std::to_string(cut));
    FakeFiles files = SwitchCutBefore(cut);
    EXPECT_EQ(FinishSwitch(kJournal, files).end, SwitchEnd::kSwitched);
    EXPECT_EQ(InstalledRelease(files), 2);
  }
}

// The finish itself fails at any rename, or is cut again, at any point of a
// switch cut anywhere: every start after that leaves one release whole.
TEST(ReleaseSwitch, AFinishThatFailsOrIsCutAgainStillEndsInOneRelease) {
  for (size_t cut = 0; cut <= kRenamesOfASwitch; ++cut) {
    for (size_t fault = 0; fault <= 2 * kRenamesOfASwitch; ++fault) {
      for (const bool power_cut : {false, true}) {
        SCOPED_TRACE("cut before rename " + std::to_string(cut) + ", then " +
                     (power_cut ? "cut again" : "a failure") + " at rename " +
                     std::to_string(fault));
        FakeFiles files = SwitchCutBefore(cut);
        (power_cut ? files.cut_before : files.fail_rename) = fault;
        std::optional<SwitchEnd> end;
        try {
          end = FinishSwitch(kJournal, files).end;
        } catch (const PowerCut&) {
        }
        if (end == SwitchEnd::kSwitched) {
          EXPECT_EQ(InstalledRelease(files), 2);
        } else if (end == SwitchEnd::kUndone) {
          EXPECT_EQ(InstalledRelease(files), 1);
        }
        // Whatever happened, the start after that makes it whole.
        files.Reset();
        end = FinishSwitch(kJournal, files).end;
        EXPECT_NE(end, SwitchEnd::kStuck);
        EXPECT_EQ(InstalledRelease(files), end == SwitchEnd::kSwitched ? 2 : 1);
      }
    }
  }
}

TEST(ReleaseSwitch, AStagedFileLostBeforeTheFinishUndoesTheWholeSwitch) {
  for (size_t cut = 0; cut <= 2; ++cut) {  // before 新.dat was moved in
    SCOPED_TRACE("power cut before rename " + std::to_string(cut));
    FakeFiles files = SwitchCutBefore(cut);
    files.content.erase("log\\staging\\1.new");
    const SwitchOutcome outcome = FinishSwitch(kJournal, files);
    EXPECT_EQ(outcome.end, SwitchEnd::kUndone);
    EXPECT_EQ(outcome.failed_path, "log\\staging\\1.new");
    EXPECT_EQ(InstalledRelease(files), 1);
  }
}

TEST(ReleaseSwitch, AnUndoThatCannotPutAFileBackIsStuckUntilTheNextStart) {
  // The second file's move in fails (rename 2); going back, a.exe's new bytes
  // cannot leave (rename 3): the run is stuck with a.exe new.
  struct FailTwice : FakeFiles {
    uint32_t Rename(const std::string& from, const std::string& to) override {
      if (renames == 3) {
        ++renames;
        return 5;  // ERROR_ACCESS_DENIED
      }
      return FakeFiles::Rename(from, to);
    }
  } twice;
  twice.content = Staged().content;
  twice.fail_rename = 2;
  const SwitchOutcome outcome = RunSwitch(kJournal, twice);
  EXPECT_EQ(outcome.end, SwitchEnd::kStuck);
  EXPECT_EQ(outcome.stuck_error, 5u);
  EXPECT_EQ(outcome.stuck_path, "a.exe");
  EXPECT_EQ(InstalledRelease(twice), 0);
  // The journal stays; the next start finishes the switch.
  twice.Reset();
  EXPECT_EQ(FinishSwitch(kJournal, twice).end, SwitchEnd::kSwitched);
  EXPECT_EQ(InstalledRelease(twice), 2);
}

TEST(ReleaseSwitch, AFileThatAppearedWhereTheSwitchSetsAsideIsNotOverwritten) {
  FakeFiles files = Staged();
  files.content["log\\staging\\0.old"] = "someone's";
  const SwitchOutcome outcome = RunSwitch(kJournal, files);
  EXPECT_EQ(outcome.end, SwitchEnd::kUndone);
  EXPECT_EQ(outcome.error, kUnexpectedFile);
  EXPECT_EQ(files.content["log\\staging\\0.old"], "someone's");
  EXPECT_EQ(InstalledRelease(files), 1);
}

TEST(SwitchJournal, ReadsBackWhatItWrites) {
  for (const SwitchJournal& journal :
       {kJournal, SwitchJournal{}, SwitchJournal{{{"x y\\z.txt", "s", "a", false}}}}) {
    const JournalReading reading = ReadSwitchJournal(WriteSwitchJournal(journal));
    ASSERT_TRUE(reading.journal);
    EXPECT_EQ(*reading.journal, journal);
  }
}

TEST(SwitchJournal, RefusesWhatItDidNotWriteWhole) {
  const std::string whole = WriteSwitchJournal(kJournal);
  std::string changed = whole;
  changed[changed.find("a.exe")] = 'b';
  const struct {
    const char* name;
    std::string text;
    JournalProblem problem;
  } cases[] = {
      {"empty", "", JournalProblem::kNotAJournal},
      {"other file", "MZ\x90", JournalProblem::kNotAJournal},
      {"cut in a step", whole.substr(0, whole.find("数据")), JournalProblem::kNoEnd},
      {"cut before the end line", whole.substr(0, whole.find("end ")), JournalProblem::kNoEnd},
      {"end line cut", whole.substr(0, whole.size() - 3), JournalProblem::kNoEnd},
      {"a path changed", changed, JournalProblem::kDigestMismatch},
      {"more after the end", whole + "x\n", JournalProblem::kDigestMismatch},
      {"three fields", "varnelo-switch 1\na\tb\tc\nend 1 0\n", JournalProblem::kBadStep},
      {"no target", "varnelo-switch 1\n\tb\tc\tR\nend 1 0\n", JournalProblem::kBadStep},
      {"neither R nor N", "varnelo-switch 1\na\tb\tc\tX\nend 1 0\n", JournalProblem::kBadStep},
      {"count", "varnelo-switch 1\na\tb\tc\tR\nend 2 0\n", JournalProblem::kCountMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalReading reading = ReadSwitchJournal(c.text);
    EXPECT_FALSE(reading.journal);
    EXPECT_EQ(reading.problem, c.problem) << to_string(reading.problem);
  }
}

}  // namespace
}  // namespace varnelo
