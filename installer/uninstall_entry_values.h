// What the Apps & features entry of an installation says, free of the
// registry: the values are made here, written by uninstall_entry.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnelo {

struct CalendarDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};

// The values below HKEY_CURRENT_USER\...\Uninstall\Varnelo.
struct UninstallEntryValues {
  std::u16string display_name;            // "Varnelo"
  std::u16string display_version;         // empty: the value is not written
  std::u16string publisher;               // "Varnelo"
  std::u16string install_location;        // the install folder, no trailing backslash
  std::u16string display_icon;            // <folder>\Zolmar.exe
  std::u16string uninstall_string;        // "<folder>\VarneloSetup.exe" /uninstall
  std::u16string quiet_uninstall_string;  // the same followed by /S
  uint32_t estimated_size_kib = 0;        // the listed files, KiB rounded up
  std::u16string install_date;            // YYYYMMDD
};

// `install_folder` ends in a backslash; `version` is the product's (see
// InstalledProductVersion in uninstall_entry.h), `listed_bytes` the size of the
// files the kept list names, `install_date` the local date of the first
// install.
UninstallEntryValues MakeUninstallEntry(std::u16string_view install_folder,
                                        std::u16string_view version, uint64_t listed_bytes,
                                        CalendarDate install_date);

// The UTC date of a time in seconds since 1970 (proleptic Gregorian).
CalendarDate DateFromUnixSeconds(int64_t seconds);
// "YYYYMMDD", the form of InstallDate.
std::u16string InstallDateText(CalendarDate date);
// A list's publication time as a version, "YYYY.MM.DD" (UTC): the product's
// version when its program carries none.
std::u16string VersionFromPublished(int64_t seconds);
// A version resource's four numbers as "a.b.c.d".
std::u16string FileVersionText(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision);

}  // namespace varnelo
