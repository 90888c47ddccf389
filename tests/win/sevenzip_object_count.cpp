/*
 * Keeps one count that ObjectLife's constructor raises and its destructor lowers; being atomic, it
 * stays exact across threads.
 */
#include "tests/win/sevenzip_object_count.h"

#include <atomic>

#include "archives/sevenzip_interfaces.h"

namespace {
std::atomic<long> g_live_objects{0};
}  // namespace

namespace varnelo::sevenzip {

ObjectLife::ObjectLife() noexcept { ++g_live_objects; }
ObjectLife::~ObjectLife() { --g_live_objects; }

}  // namespace varnelo::sevenzip

namespace varnelo::test {

long LiveSevenZipObjects() { return g_live_objects.load(); }

}  // namespace varnelo::test
