// How many objects of the program's side of 7-Zip's interfaces
// (sevenzip::ComObject) are alive, in a test program that links
// sevenzip_object_count.cpp: its ObjectLife takes the place of the
// program's, which counts nothing.
#pragma once

namespace varnelo::test {

long LiveSevenZipObjects();

}  // namespace varnelo::test
