// Logging in to a proxy that answers 407 (RFC 7235): the schemes a proxy
// offers in Proxy-Authenticate that this client can answer, their
// challenges, and one login's steps (Negotiate and NTLM, RFC 4559: tokens
// in Base64, on one kept-alive connection). Platform-free; the steps with
// the user's Windows credentials are in sspi_login.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/host_port.h"

namespace varnelo {

// One login's handshake: each step takes the proxy's challenge (the Base64
// after the scheme's name; empty for the first step) and gives the next
// token in Base64, or nothing when the login cannot go on.
class ProxyLogin {
 public:
  virtual ~ProxyLogin() = default;
  virtual std::optional<std::string> Step(std::string_view challenge) = 0;
};

// A login with `scheme` ("Negotiate", "NTLM") to `proxy`; nothing when the
// scheme cannot be used here.
using ProxyLoginFactory =
    std::function<std::unique_ptr<ProxyLogin>(std::string_view scheme, const HostPort& proxy)>;

// The schemes among `challenges` (the values of Proxy-Authenticate, one or
// more challenges each, separated by commas) that a login with the user's
// Windows credentials answers, in the order they are tried: Negotiate, then
// NTLM. Basic and Digest, which would need a password typed in, are not.
std::vector<std::string> OfferedLoginSchemes(const std::vector<std::string>& challenges);

// The data of the challenge of `scheme` ("NTLM TlRMTVNT..." gives
// "TlRMTVNT..."; "NTLM" alone gives ""); nothing when no challenge is of
// that scheme.
std::optional<std::string> ChallengeOf(const std::vector<std::string>& challenges,
                                       std::string_view scheme);

}  // namespace varnelo
