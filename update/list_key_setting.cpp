// The compiled-in maker's key, kept in a file of its own so that changing the
// setting rebuilds only this.
#include "update/signed_list.h"

namespace varnelo {

std::string_view ConfiguredListPublicKey() { return VARNELO_LIST_PUBLIC_KEY; }

}  // namespace varnelo
