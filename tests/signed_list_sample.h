// A small signed list's signed part, as the publisher writes it and the
// installer checks it: {"files": {"a": <MD5 of "a">}, "published":
// 1700000000}, the bytes before the "signature" entry.
#pragma once

#include <string>

namespace varnelo::test {

inline const std::string kSampleSignedPart(
    "\x83\xa5"
    "files"
    "\x81\xa1"
    "a"
    "\xd9\x20"
    "0cc175b9c0f1b6a831c399e269772661"
    "\xa9"
    "published"
    "\xce\x65\x53\xf1\x00",
    59);

}  // namespace varnelo::test
