/*
 * Turns a folder, a version, a byte count and a date into the texts and the size of an uninstall
 * entry. Times pass through DateFromUnixSeconds, and the resulting date parts are padded to a
 * fixed width for the install date or the substitute version. The functions share no state, so
 * each result follows from the arguments alone.
 */
#include "installer/uninstall_entry_values.h"

#include <string>

#include "format/repository_contract.h"

namespace varnelo {
namespace {

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string Number(int64_t value, size_t width) {
  std::u16string text = Ascii(std::to_string(value));
  // Pads but does not cut: 7 at width 2 becomes 07, while 12345 at width 4 keeps its five digits.
  if (text.size() < width) text.insert(0, width - text.size(), u'0');
  return text;
}

}  // namespace

UninstallEntryValues MakeUninstallEntry(std::u16string_view install_folder,
                                        std::u16string_view version, uint64_t listed_bytes,
                                        CalendarDate install_date) {
  UninstallEntryValues v;
  std::u16string folder(install_folder);
  if (!folder.empty() && folder.back() != u'\\') folder.push_back(u'\\');
  v.display_name = Ascii(contract::kShortcutName);
  v.display_version = std::u16string(version);
  v.publisher = u"Varnelo";
  v.install_location = folder.substr(0, folder.size() - (folder.empty() ? 0 : 1));
  v.display_icon = folder + Ascii(contract::kProductProgram);
  // Without the quotes, a folder with a space in its name would split the command line in the
  // wrong place.
  v.uninstall_string = u"\"" + folder + u"VarneloSetup.exe\" /uninstall";
  v.quiet_uninstall_string = v.uninstall_string + u" /S";
  // Adding 1023 before dividing could overflow for huge totals, so the remainder is tested
  // instead: 1024 bytes give 1, 1025 give 2.
  const uint64_t kib = listed_bytes / 1024 + (listed_bytes % 1024 != 0 ? 1 : 0);
  // The entry stores a 32-bit number; a larger size is capped instead of wrapping to a small one.
  v.estimated_size_kib = kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(kib);
  v.install_date = InstallDateText(install_date);
  return v;
}

CalendarDate DateFromUnixSeconds(int64_t seconds) {
  // Days to civil date (H. Hinnant's algorithm), valid for every int64 day.
  int64_t days = seconds / 86400;
  // Division rounds toward zero, so second -1 would land on day 0; the step back puts it on 31
  // December 1969.
  if (seconds % 86400 < 0) --days;
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counts months from March. Second 0 gives day_of_year 306 and mp 10, hence day 1 of month 1.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the counted year that began the March before, so they need one
  // more: 369 + 4 * 400 + 1 is 1970.
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

std::u16string InstallDateText(CalendarDate date) {
  return Number(date.year, 4) + Number(date.month, 2) + Number(date.day, 2);
}

std::u16string VersionFromPublished(int64_t seconds) {
  const CalendarDate date = DateFromUnixSeconds(seconds);
  return Number(date.year, 4) + u"." + Number(date.month, 2) + u"." + Number(date.day, 2);
}

std::u16string FileVersionText(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
  return Ascii(std::to_string(major)) + u"." + Ascii(std::to_string(minor)) + u"." +
         Ascii(std::to_string(build)) + u"." + Ascii(std::to_string(revision));
}

}  // namespace varnelo
