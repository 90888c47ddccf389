/*
 * Decides whether a path can be an entry of the repository, and words the reason when it cannot.
 * PathProblem tests a path by itself, from its start and its single names to the installer's
 * reserved places; EntryRuleChecker then compares each of its leading parts with those of the
 * paths accepted before it. Only accepted paths are remembered, so results depend on the order of
 * the calls. A refusal carries the problem and the offending part, from which EntryRefusalReason
 * builds its text.
 */
#include "format/entry_rules.h"

#include <array>

#include "common/relative_path.h"
#include "common/utf8.h"
#include "common/windows_case.h"
#include "format/remote_name.h"
#include "format/repository_contract.h"

namespace varnelo {

namespace {

// The only character that splits a path here; a forward slash inside a path stays in its name and
// is refused there as a forbidden character.
constexpr char16_t kSeparator = u'\\';

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Superscript one, two and three: Windows takes them for digits in COM and
// LPT names.
bool IsSuperscriptDigit(char16_t c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; }

// `ascii` must hold ASCII only, as each char is widened by itself. The folding is that of file
// names, so a dotless "ı" equals "I" here.
bool EqualsIgnoringCase(std::u16string_view a, std::string_view ascii) {
  if (a.size() != ascii.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (WindowsUpperCase(a[i]) != WindowsUpperCase(static_cast<char16_t>(ascii[i]))) return false;
  }
  return true;
}

bool IsDeviceName(std::u16string_view name) {
  // Windows matches the part before the first dot, without trailing blanks.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  // The whole base has to match: "nul .tar.gz" is cut to "nul" and refused, while "console"
  // passes.
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringCase(base, device)) return true;
  }
  // Exactly one digit may follow the prefix, so "com1.txt" is a device and "com10.txt" is not.
  if (base.size() != 4) return false;
  const std::u16string_view prefix = base.substr(0, 3);
  return (EqualsIgnoringCase(prefix, "COM") || EqualsIgnoringCase(prefix, "LPT")) &&
         (IsAsciiDigit(base[3]) || IsSuperscriptDigit(base[3]));
}

bool IsForbiddenInName(char16_t c) {
  return c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' || c == u'|' ||
         c == u'?' || c == u'*';
}

// The problem of one file or folder name; nullopt when Windows holds it as
// it is.
std::optional<EntryProblem> NameProblem(std::u16string_view name) {
  if (name.empty()) return EntryProblem::kEmptyName;
  if (name == u"." || name == u"..") return EntryProblem::kDotName;
  // The first bad character from the left decides which problem is reported.
  for (const char16_t c : name) {
    if (c < 0x20) return EntryProblem::kControlCharacter;
    if (IsForbiddenInName(c)) return EntryProblem::kForbiddenCharacter;
  }
  // Comes before the device test, so "nul." is reported for its trailing dot.
  if (name.back() == u'.' || name.back() == u' ') return EntryProblem::kTrailingDotOrBlank;
  if (IsDeviceName(name)) return EntryProblem::kDeviceName;
  return std::nullopt;
}

// Gives at least one part, and keeps empty ones: "a\\b" with a doubled separator gives "a", "" and
// "b", and a separator at the end gives a last "". NameProblem then refuses the empty name. The
// parts are views into `path`.
std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = path.find(kSeparator, start);
    parts.push_back(path.substr(start, end == std::u16string_view::npos ? end : end - start));
    if (end == std::u16string_view::npos) return parts;
    start = end + 1;
  }
}

// "a", "a\b", "a\b\c" of the path "a\b\c": its folders, then the file.
struct LeadingPart {
  std::u16string_view text;
  bool is_file = false;
};
// The parts are views into `path` and run from the outermost folder inwards, an order
// CheckAgainstEarlier depends on.
std::vector<LeadingPart> LeadingParts(std::u16string_view path) {
  std::vector<LeadingPart> parts;
  for (size_t end = path.find(kSeparator); end != std::u16string_view::npos;
       end = path.find(kSeparator, end + 1)) {
    parts.push_back({path.substr(0, end), false});
  }
  parts.push_back({path, true});
  return parts;
}

// Sets the problem and part only; EntryRuleChecker::Check adds the path and its index.
EntryRefusal Refusal(EntryProblem problem, std::u16string_view part = {}) {
  EntryRefusal refusal;
  refusal.problem = problem;
  refusal.part = Utf16ToUtf8(part);
  return refusal;
}

// Everything that one path breaks by itself; nullopt when it breaks nothing.
std::optional<EntryRefusal> PathProblem(std::u16string_view path) {
  if (path.empty()) return Refusal(EntryProblem::kEmptyPath);
  if (path.front() == u'\\' || path.front() == u'/')
    return Refusal(EntryProblem::kLeadingSeparator);
  // Tested before the names, where the colon of "c:x" would be reported as a forbidden character
  // instead.
  if (path.size() >= 2 && path[1] == u':') return Refusal(EntryProblem::kDrive);
  const std::vector<std::u16string_view> parts = Components(path);
  for (const std::u16string_view part : parts) {
    if (const auto problem = NameProblem(part)) return Refusal(*problem, part);
  }
  // Whatever the names above let through, a path that may leave the folder
  // stays refused.
  if (!IsSafeRelativePath(path)) return Refusal(EntryProblem::kUnsafePath);
  // The limit applies to the encoded name of the whole path, not to each component.
  if (EncodeRemoteName(path).size() > kMaxRemoteNameLength) {
    return Refusal(EntryProblem::kRemoteNameTooLong);
  }
  // Only a file directly in the install folder clashes; the same name inside a subfolder is
  // allowed.
  if (parts.size() == 1 && EqualsIgnoringCase(path, contract::kArchiveLibraryName)) {
    return Refusal(EntryProblem::kArchiveLibrary);
  }
  if (EqualsIgnoringCase(path, contract::kListRelativePath)) {
    return Refusal(EntryProblem::kFileList);
  }
  // Looking at the first component refuses the folder's name itself and everything below it.
  if (EqualsIgnoringCase(parts.front(), contract::kWorkFolderName)) {
    return Refusal(EntryProblem::kWorkingFolder);
  }
  return std::nullopt;
}

std::string Quoted(std::string_view utf8) {
  // Appended, not concatenated: GCC 12 warns of an overlap in "\"" + text
  // that cannot happen (a false -Wrestrict).
  std::string quoted(1, '"');
  quoted += PrintableUtf8(utf8);
  quoted += '"';
  return quoted;
}

// Two digits from the lowest eight bits: 0x1F gives "1F", and 9 gives "09".
std::string Hex2(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

}  // namespace

// The text is a predicate meant to follow the path, as in DescribeEntryRefusal. Several cases read
// `path`, `part` or `earlier`, so the refusal should come from EntryRuleChecker, which fills in
// what its problem needs.
std::string EntryRefusalReason(const EntryRefusal& refusal) {
  switch (refusal.problem) {
    case EntryProblem::kEmptyPath:
      return "is empty";
    case EntryProblem::kLeadingSeparator:
      // The path is not empty here, since PathProblem reports an empty one as kEmptyPath first.
      return refusal.path.front() == '/' ? "begins with a slash" : "begins with a backslash";
    case EntryProblem::kDrive:
      return "carries a drive";
    case EntryProblem::kNotUtf8:
      return "has a name that is not valid UTF-8";
    case EntryProblem::kEmptyName:
      return "has an empty name";
    case EntryProblem::kDotName:
      return "has a component " + Quoted(refusal.part);
    case EntryProblem::kControlCharacter:
      for (const char c : refusal.part) {
        // The bytes of a non-ASCII character are 0x80 or more; as a signed char they would be
        // negative and pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) return "has a control character (0x" + Hex2(u) + ") in a name";
      }
      break;
    case EntryProblem::kForbiddenCharacter:
      for (const char c : refusal.part) {
        // These are the characters of IsForbiddenInName, and the two sets must stay the same; a
        // character missing here would lose its own message and end at the general text below.
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
          return std::string("has the character '") + c +
                 "' in a name, which Windows does not allow";
        }
      }
      break;
    case EntryProblem::kTrailingDotOrBlank:
      return "has a name ending in a dot or blank, which Windows drops";
    case EntryProblem::kDeviceName:
      return "has the name " + Quoted(refusal.part) + ", which Windows reserves for a device";
    case EntryProblem::kUnsafePath:
      return "may lead out of the install folder";
    case EntryProblem::kRemoteNameTooLong: {
      // The refusal does not carry the encoded length, so the name is encoded again from the path.
      const size_t name = EncodeRemoteName(Utf8ToUtf16Strict(refusal.path).value_or(u"")).size();
      return "is " + std::to_string(refusal.path.size()) +
             " UTF-8 bytes long; its remote name of " + std::to_string(name) +
             " characters would pass " + std::to_string(kMaxRemoteNameLength) +
             ", the longest file name a repository's file system holds";
    }
    case EntryProblem::kFileList:
      return "is the installer's own file list";
    case EntryProblem::kWorkingFolder:
      return "lies in the installer's working folder \"log\"";
    case EntryProblem::kArchiveLibrary:
      return "is the installer's own 7z.dll";
    case EntryProblem::kCaseCollision:
      // The part is named only when a folder differs: "A\x" after "a\y" gives "A" against "a".
      // When the whole path differs, the path in front of the text already says it.
      return (refusal.part == refusal.path ? std::string() : Quoted(refusal.part) + " ") +
             "differs only in letter case from " + Quoted(refusal.earlier) +
             ", and Windows would take both as one";
    case EntryProblem::kFileAndFolder:
      // An equal part means that the path itself is the file, as with "a" after "a\b". Otherwise
      // one of its folders was a file before, as with "a\b" after "a".
      return (refusal.part == refusal.path
                  ? "is a folder of an earlier path"
                  : Quoted(refusal.part) + " is a file of an earlier path") +
             ", and Windows cannot hold a file and a folder of one name";
  }
  return to_string(refusal.problem);
}

std::string DescribeEntryRefusal(const EntryRefusal& refusal) {
  // The path may hold raw bytes that are not UTF-8, kept by the kNotUtf8 case, so it is escaped
  // before being shown.
  return PrintableUtf8(refusal.path) + ": " + EntryRefusalReason(refusal);
}

std::optional<EntryRefusal> EntryRuleChecker::Check(std::u16string_view path) {
  // Refused paths are counted as well, so the index is the path's place among all those given to
  // this checker.
  const size_t index = checked_++;
  std::optional<EntryRefusal> refusal = PathProblem(path);
  // Runs only for a path that is sound by itself, so the leading parts compared have no empty
  // names.
  if (!refusal) refusal = CheckAgainstEarlier(path);
  if (!refusal) {
    Remember(path);
    return std::nullopt;
  }
  refusal->index = index;
  refusal->path = Utf16ToUtf8(path);
  return refusal;
}

std::optional<EntryRefusal> EntryRuleChecker::Check(std::string_view utf8_path) {
  if (const std::optional<std::u16string> path = Utf8ToUtf16Strict(utf8_path)) {
    // The other overload counts the path; counting it here too would shift every later index.
    return Check(std::u16string_view(*path));
  }
  EntryRefusal refusal;
  refusal.problem = EntryProblem::kNotUtf8;
  refusal.index = checked_++;
  refusal.path = std::string(utf8_path);
  return refusal;
}

std::optional<EntryRefusal> EntryRuleChecker::CheckAgainstEarlier(std::u16string_view path) const {
  // Each leading part in turn, so that a difference shows where it first
  // arises: folders "A" and "a" are reported as such, not for a file below.
  for (const LeadingPart& part : LeadingParts(path)) {
    // Folding maps one code unit to one code unit, so names that differ only in case share a key
    // while the stored spelling still tells them apart.
    const auto it = seen_.find(WindowsUpperCase(part.text));
    if (it == seen_.end()) continue;
    const SeenName& earlier = it->second;
    // The same folder seen again is normal, as in "a\x" and "a\y". An exact repeat of a file's
    // path passes here too.
    if (earlier.spelling == part.text && earlier.is_file == part.is_file) continue;
    // Spelling is looked at first: "A" after "a\b" is a case collision, though one is a file and
    // the other a folder.
    EntryRefusal refusal = Refusal(
        earlier.spelling == part.text ? EntryProblem::kFileAndFolder : EntryProblem::kCaseCollision,
        part.text);
    refusal.earlier = Utf16ToUtf8(earlier.spelling);
    refusal.earlier_index = earlier.index;
    return refusal;
  }
  return std::nullopt;
}

void EntryRuleChecker::Remember(std::u16string_view path) {
  for (const LeadingPart& part : LeadingParts(path)) {
    // The first entry for a key stays, so a shared folder keeps pointing to the earliest path that
    // had it. Check has already raised checked_, hence the - 1.
    seen_.try_emplace(WindowsUpperCase(part.text),
                      SeenName{std::u16string(part.text), checked_ - 1, part.is_file});
  }
}

std::optional<EntryRefusal> FindRefusedEntry(const std::vector<std::u16string>& paths) {
  // A new checker for each call, so the refusal's index is the position in `paths`. Paths after
  // the first refused one are not looked at.
  EntryRuleChecker checker;
  for (const std::u16string& path : paths) {
    if (auto refusal = checker.Check(std::u16string_view(path))) return refusal;
  }
  return std::nullopt;
}

std::optional<EntryRefusal> FindRefusedEntry(const std::vector<std::string>& utf8_paths) {
  EntryRuleChecker checker;
  for (const std::string& path : utf8_paths) {
    if (auto refusal = checker.Check(std::string_view(path))) return refusal;
  }
  return std::nullopt;
}

// Tests a single name without the rules for whole paths: a separator in it is a forbidden
// character, and nothing is compared with other entries. The refusal's path is left unset.
std::optional<EntryRefusal> CheckEntryName(std::string_view utf8_name) {
  const std::optional<std::u16string> name = Utf8ToUtf16Strict(utf8_name);
  if (!name) return Refusal(EntryProblem::kNotUtf8);
  if (const auto problem = NameProblem(*name)) return Refusal(*problem, *name);
  return std::nullopt;
}

}  // namespace varnelo
