#include "http/proxy_login.h"

#include "http/http_message.h"
#include "http/http_text.h"

namespace varnelo {
namespace {

// Every challenge of the values: comma-separated items that begin with a
// scheme's name; items that are parameters of the one before (realm="x")
// are left to it.
std::vector<std::string_view> Challenges(const std::vector<std::string>& values) {
  std::vector<std::string_view> items;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      items.push_back(http_text::TrimBlanks(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

// The data after `scheme` in `item`, when the item is a challenge of it.
std::optional<std::string_view> DataOf(std::string_view item, std::string_view scheme) {
  if (item.size() < scheme.size() || !EqualsIgnoreCase(item.substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  if (item.size() == scheme.size()) return std::string_view();
  if (item[scheme.size()] != ' ') return std::nullopt;
  return http_text::TrimBlanks(item.substr(scheme.size() + 1));
}

constexpr std::string_view kSchemes[] = {"Negotiate", "NTLM"};

}  // namespace

std::vector<std::string> OfferedLoginSchemes(const std::vector<std::string>& challenges) {
  std::vector<std::string> offered;
  const std::vector<std::string_view> items = Challenges(challenges);
  for (std::string_view scheme : kSchemes) {
    for (std::string_view item : items) {
      if (DataOf(item, scheme)) {
        offered.emplace_back(scheme);
        break;
      }
    }
  }
  return offered;
}

std::optional<std::string> ChallengeOf(const std::vector<std::string>& challenges,
                                       std::string_view scheme) {
  for (std::string_view item : Challenges(challenges)) {
    if (const std::optional<std::string_view> data = DataOf(item, scheme)) {
      return std::string(*data);
    }
  }
  return std::nullopt;
}

}  // namespace varnelo
