// Proxy-Authenticate as proxies send it: which login schemes are offered to
// a client with Windows credentials, and the challenge of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/proxy_login.h"

namespace varnelo {
namespace {

using Values = std::vector<std::string>;

// The result follows the client's preference, not the order sent: NTLM comes first in the first
// row yet Negotiate leads. A comma inside a quoted realm does not split schemes, case is
// normalised, and NTLMv2 is not taken for NTLM.
TEST(ProxyLogin, OfferedSchemesNegotiateFirst) {
  const struct {
    Values values;
    std::vector<std::string> schemes;
  } cases[] = {
      {{"NTLM", "Negotiate", "Basic realm=\"corp\""}, {"Negotiate", "NTLM"}},
      {{"Basic realm=\"a, b\", NTLM"}, {"NTLM"}},
      {{"negotiate"}, {"Negotiate"}},
      {{"Basic realm=\"x\""}, {}},
      {{"Digest realm=\"x\", nonce=\"y\""}, {}},
      {{"NTLMv2"}, {}},
      {{"NTLM TlRMTVNTUAACAAAA"}, {"NTLM"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OfferedLoginSchemes(c.values), c.schemes) << ::testing::PrintToString(c.values);
  }
}

// An empty string means the scheme is offered without a challenge; nullopt means it is not offered
// at all. Spaces around the token are dropped while its trailing equals signs stay, and the name
// must match whole, so NTLMx is not NTLM.
TEST(ProxyLogin, ChallengeOfAScheme) {
  const Values values = {"Basic realm=\"corp\"", "NTLM TlRMTVNTUAACAAAADAAMADgAAAA=",
                         "Negotiate"};
  EXPECT_EQ(ChallengeOf(values, "NTLM"), std::optional<std::string>("TlRMTVNTUAACAAAADAAMADgAAAA="));
  EXPECT_EQ(ChallengeOf(values, "ntlm"), std::optional<std::string>("TlRMTVNTUAACAAAADAAMADgAAAA="));
  EXPECT_EQ(ChallengeOf(values, "Negotiate"), std::optional<std::string>(""));
  EXPECT_EQ(ChallengeOf(values, "Kerberos"), std::nullopt);
  EXPECT_EQ(ChallengeOf({"Negotiate   YIIBBg==  "}, "Negotiate"),
            std::optional<std::string>("YIIBBg=="));
  EXPECT_EQ(ChallengeOf({"NTLMx abc"}, "NTLM"), std::nullopt);
}

}  // namespace
}  // namespace varnelo
