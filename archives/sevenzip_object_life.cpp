// The objects' life in the program: nothing to do. Alone in its file, so that
// a program linking its own ObjectLife (sevenzip_interfaces.h) does not take
// this one from the library.
#include "archives/sevenzip_interfaces.h"

namespace varnelo::sevenzip {

ObjectLife::ObjectLife() noexcept = default;
ObjectLife::~ObjectLife() = default;

}  // namespace varnelo::sevenzip
