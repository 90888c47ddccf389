#include "tools/publish/product_paths.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "common/remote_name.h"
#include "common/repository_contract.h"
#include "common/utf8.h"

namespace varnelo::publish {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] with its code point, or 0
// when none starts there.
size_t Utf8SequenceAt(std::string_view s, size_t i, char32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t length;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceAt(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string Fold(std::string_view s, const CaseFold& fold) {
  std::u32string out;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceAt(s, i, cp);
    if (n == 0) {  // not expected; keep the byte so that distinct names stay distinct
      out.push_back(0x110000 + static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    out.push_back(fold(cp));
    i += n;
  }
  return out;
}

bool EqualsAsciiIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpperCase(static_cast<unsigned char>(x)) ==
                  AsciiUpperCase(static_cast<unsigned char>(y));
         });
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string Hex2(unsigned char b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0xF]};
}

bool IsReservedDeviceName(std::string_view name) {
  // The part before the first dot, with trailing blanks dropped, is what
  // Windows matches against its device names.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view reserved : kPlain) {
    if (EqualsAsciiIgnoringCase(base, reserved)) return true;
  }
  for (std::string_view port : {std::string_view("COM"), std::string_view("LPT")}) {
    if (base.size() < 4 || !EqualsAsciiIgnoringCase(base.substr(0, 3), port)) continue;
    const std::string_view rest = base.substr(3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    // Superscript one, two and three count as digits here.
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

char32_t AsciiUpperCase(char32_t c) { return c >= U'a' && c <= U'z' ? c - 0x20 : c; }

std::string Printable(std::string_view name) {
  std::string out;
  char32_t cp;
  for (size_t i = 0; i < name.size();) {
    const size_t n = Utf8SequenceAt(name, i, cp);
    if (n == 0 || cp < 0x20 || cp == 0x7F) {
      out += "\\x" + Hex2(static_cast<unsigned char>(name[i]));
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ComponentProblem(std::string_view name) {
  if (name.empty()) return "has an empty name";
  if (name == "." || name == "..") return "has a component \"" + std::string(name) + "\"";
  if (!IsValidUtf8(name)) return "has a name that is not valid UTF-8";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return "has a control character (0x" + Hex2(u) + ") in a name";
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return std::string("has the character '") + c + "' in a name, which Windows does not allow";
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    return "has a name ending in a dot or blank, which Windows drops";
  }
  if (IsReservedDeviceName(name)) {
    return "has the name \"" + std::string(name) + "\", which Windows reserves for a device";
  }
  return {};
}

std::string RelativePathProblem(std::string_view relative_path) {
  if (relative_path.empty()) return "is empty";
  if (relative_path.front() == '\\') return "begins with a backslash";
  if (relative_path.size() >= 2 && relative_path[1] == ':') return "carries a drive";
  const std::vector<std::string_view> parts = Components(relative_path);
  for (std::string_view part : parts) {
    std::string problem = ComponentProblem(part);
    if (!problem.empty()) return problem;
  }
  const std::optional<std::u16string> text = Utf8ToUtf16Strict(relative_path);
  if (!text) return "is not valid UTF-8";
  if (const size_t name = EncodeRemoteName(*text).size(); name > kMaxRemoteNameLength) {
    return "is " + std::to_string(relative_path.size()) + " UTF-8 bytes long; its remote name of " +
           std::to_string(name) + " characters would pass " +
           std::to_string(kMaxRemoteNameLength) +
           ", the longest file name a repository's file system holds";
  }
  if (EqualsAsciiIgnoringCase(relative_path, contract::kListRelativePath)) {
    return "is the installer's own file list";
  }
  const std::string_view last = parts.back();
  if (EqualsAsciiIgnoringCase(last, "files.msgpack") ||
      EqualsAsciiIgnoringCase(last, "files.msgpack.tmp")) {
    return "is named like the installer's file list, which it would overwrite while unpacking";
  }
  return {};
}

bool PathLess(std::string_view a, std::string_view b) {
  // The separator sorts before every other byte.
  const auto key = [](char c) {
    return c == '\\' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1u;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return key(x) < key(y); });
}

std::vector<CaseCollision> FindCaseCollisions(const std::vector<std::string>& paths,
                                              const CaseFold& fold) {
  // Every folder and file name seen, by its folded full path.
  std::map<std::u32string, std::string> seen;
  std::set<std::pair<std::string, std::string>> reported;
  std::vector<CaseCollision> collisions;
  for (const std::string& path : paths) {
    std::string_view parent;
    for (size_t start = 0;;) {
      const size_t sep = path.find('\\', start);
      const std::string_view prefix =
          std::string_view(path).substr(0, sep == std::string::npos ? path.size() : sep);
      auto [it, inserted] = seen.emplace(Fold(prefix, fold), std::string(prefix));
      if (!inserted && it->second != prefix) {
        // Report where the difference first shows: both parents are the same.
        const size_t other_sep = it->second.rfind('\\');
        const std::string_view other_parent =
            other_sep == std::string::npos ? std::string_view()
                                           : std::string_view(it->second).substr(0, other_sep);
        if (other_parent == parent && reported.emplace(it->second, std::string(prefix)).second) {
          collisions.push_back({it->second, std::string(prefix)});
        }
      }
      if (sep == std::string::npos) break;
      parent = prefix;
      start = sep + 1;
    }
  }
  return collisions;
}

std::vector<std::string> ParseOrderFile(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<std::string> paths;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string path(line);
    std::replace(path.begin(), path.end(), '/', '\\');
    paths.push_back(std::move(path));
  }
  return paths;
}

OrderResult ApplyOrder(std::vector<std::string> paths, const std::vector<std::string>& order) {
  std::sort(paths.begin(), paths.end(), PathLess);
  std::unordered_map<std::string, bool> placed;  // path -> already taken by the order
  for (const std::string& path : paths) placed.emplace(path, false);

  OrderResult result;
  for (const std::string& path : order) {
    const auto it = placed.find(path);
    if (it == placed.end()) {
      result.problems.push_back(Printable(path) +
                                ": named in the order file but not a product file");
    } else if (it->second) {
      result.problems.push_back(Printable(path) + ": named twice in the order file");
    } else {
      it->second = true;
      result.ordered.push_back(path);
    }
  }
  for (const std::string& path : paths) {
    if (!placed.at(path)) result.ordered.push_back(path);
  }
  return result;
}

}  // namespace varnelo::publish
