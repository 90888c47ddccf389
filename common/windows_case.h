// Letter case as Windows ignores it in file names: two names are the same
// file when their upper-case forms are equal code unit by code unit.
//
// Windows (NTFS's upper-case table, and CompareStringOrdinal with ignore
// case) maps each UTF-16 code unit by itself through the simple upper-case
// mapping of Unicode: one code unit to one code unit, no special casing (so
// "ß" stays "ß", while "ı" and "ſ" become "I" and "S"), no mapping of
// characters beyond the Basic Multilingual Plane (their surrogates are left
// as they are), and no normalisation (a precomposed "é" and "e" with a
// combining accent stay different). This is that mapping for every
// character of the Basic Multilingual Plane, taken from the Unicode data of
// the C library that generated it (Unicode 14): a volume formatted with an
// older table may fold a few newer letters differently.
#pragma once

#include <string>
#include <string_view>

namespace varnelo {

[[nodiscard]] char16_t WindowsUpperCase(char16_t code_unit);
[[nodiscard]] std::u16string WindowsUpperCase(std::u16string_view text);

}  // namespace varnelo
