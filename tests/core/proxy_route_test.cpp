// Proxy lists as Windows' Internet settings write them, configuration
// scripts' answers, bypass lists, and the route a host takes under a
// configuration (the script's runner faked), each as a table of texts.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/proxy_route.h"
#include "proxy/proxy_bypass.h"
#include "proxy/proxy_config.h"
#include "proxy/proxy_lists.h"
#include "tests/core/slow_call.h"

namespace varnelo {
namespace {

// Builds expected hops the short way, so the tables below compare whole routes.
ProxyHop Via(const std::string& host, uint16_t port) { return ProxyHopTo({host, port}); }

TEST(ProxyAddress, Forms) {
  const struct {
    std::string_view text;
    std::optional<HostPort> address;
  } cases[] = {
      {"proxy.corp:8080", HostPort{"proxy.corp", 8080}},
      {"10.1.2.3", HostPort{"10.1.2.3", 80}},
      {"http://proxy:3128/", HostPort{"proxy", 3128}},
      {"HTTP://proxy:3128", HostPort{"proxy", 3128}},
      {"proxy:65535", HostPort{"proxy", 65535}},
      {"proxy:0", std::nullopt},
      {"proxy:65536", std::nullopt},
      {"proxy:", std::nullopt},
      {"proxy:80a", std::nullopt},
      {":8080", std::nullopt},
      {"", std::nullopt},
      {"prox y:1", std::nullopt},
      {"user@proxy:1", std::nullopt},
      {"[::1]:8080", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseProxyAddress(c.text), c.address) << c.text;
  }
}

// Semicolons and spaces both separate entries, and empty ones are skipped. An http= entry wins
// over one without a scheme wherever it stands, but only if its address is usable:
// "http=bad:port;a:1" falls back to a:1.
TEST(ProxyList, FixedProxyForPlainHttp) {
  const struct {
    std::string_view setting;
    // Empty when no entry serves plain HTTP; it is not a direct hop, and the caller decides what
    // follows.
    ProxyRoute route;
  } cases[] = {
      {"proxy:8080", {Via("proxy", 8080)}},
      {"a:1;b:2", {Via("a", 1), Via("b", 2)}},
      {"  a:1 ;; b:2  ", {Via("a", 1), Via("b", 2)}},
      {"http=a:1;https=b:2", {Via("a", 1)}},
      {"https=b:2 http=a:1 ftp=c:3", {Via("a", 1)}},
      {"HTTP=a:1", {Via("a", 1)}},
      // Entries for every scheme give way to the http= one.
      {"c:3;http=a:1", {Via("a", 1)}},
      {"https=b:2;c:3", {Via("c", 3)}},
      {"https=b:2;socks=s:1080", {}},
      {"http=bad:port;a:1", {Via("a", 1)}},
      {"http://a:1", {Via("a", 1)}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxiesForHttp(c.setting), c.route) << c.setting;
  }
}

// Hops keep the order of the answer, with DIRECT as a hop of its own. SOCKS and HTTPS proxies and
// unreadable addresses are left out without spoiling the rest, so "PROXY bad:port; DIRECT" still
// gives a direct hop. Entries without a keyword are taken as proxies.
TEST(ProxyAnswer, ScriptAnswersAndWinHttpLists) {
  const struct {
    std::string_view answer;
    ProxyRoute route;
  } cases[] = {
      {"PROXY a:8080; DIRECT", {Via("a", 8080), DirectHop()}},
      {"DIRECT", {DirectHop()}},
      {"PROXY a:1; PROXY b:2", {Via("a", 1), Via("b", 2)}},
      {"proxy a:1;direct", {Via("a", 1), DirectHop()}},
      {"HTTP a:1", {Via("a", 1)}},
      {"SOCKS s:1080; PROXY a:1", {Via("a", 1)}},
      {"HTTPS h:443; SOCKS5 s:1; DIRECT", {DirectHop()}},
      {"a:8080; b:3128", {Via("a", 8080), Via("b", 3128)}},
      {"PROXY a", {Via("a", 80)}},
      {"PROXY", {}},
      {"PROXY bad:port; DIRECT", {DirectHop()}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseProxyAnswer(c.answer), c.route) << c.answer;
  }
  EXPECT_EQ(ProxyRouteText({Via("a", 8080), DirectHop()}), "a:8080, DIRECT");
  // An empty route reads the same as a direct one in text, though the two differ as values.
  EXPECT_EQ(ProxyRouteText({}), "DIRECT");
}

TEST(ProxyBypass, Entries) {
  const HostPort dotted{"repo.corp.example", 80};
  // The port is not 80, so the rows with "intranet:8080" and "intranet:80" can tell a matching
  // port from a wrong one.
  const HostPort bare{"intranet", 8080};
  const HostPort address{"10.1.2.3", 80};
  const struct {
    std::string_view list;
    HostPort host;
    bool bypassed;
  } cases[] = {
      {"<local>", bare, true},
      {"<local>", dotted, false},
      {"<LOCAL>", bare, true},
      {"*.corp.example", dotted, true},
      {"*.corp.example", HostPort{"corp.example", 80}, false},
      {"REPO.CORP.EXAMPLE", dotted, true},
      {"repo.*.example", dotted, true},
      {"repo", dotted, false},
      {"10.*", address, true},
      {"10.1.2.*", address, true},
      {"10.1.3.*", address, false},
      {"a.example;<local>", bare, true},
      {"a.example <local>", bare, true},
      {"a.example;;  b.example", HostPort{"b.example", 80}, true},
      {"intranet:8080", bare, true},
      {"intranet:80", bare, false},
      {"intranet:*", bare, true},
      {"http://intranet", bare, true},
      {"https://intranet", bare, false},
      {"*", dotted, true},
      {"", dotted, false},
      {";;", dotted, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BypassesProxy(c.list, c.host), c.bypassed) << c.list << " / " << c.host.host;
  }
}

// A fake script runner: answers by script URL ("" for automatic detection),
// and remembers what it was asked.
struct FakeScripts {
  // A script with no answer here counts as failed, which differs from one that answers with
  // nothing usable.
  std::map<std::string, std::string> answers;
  std::vector<std::string> asked;
  ProxyScriptRunner runner() {
    // Points back at this object, which must outlive every call of the runner. That holds for
    // RouteFromConfig below, where both live for one row.
    return [this](std::string_view script, std::string_view url) -> std::optional<std::string> {
      asked.push_back(std::string(script) + " " + std::string(url));
      const auto found = answers.find(std::string(script));
      if (found == answers.end()) return std::nullopt;
      return found->second;
    };
  }
};

// The rows fix the order of sources: detection, then the script, then the fixed proxy with its
// bypass list, then direct. Only a failure moves on to the next source. A script that answers
// "SOCKS s:1" has answered, so its route is direct.
TEST(ProxyConfig, RouteOfAHost) {
  const HostPort repo{"repo.example.com", 8080};
  const std::string pac = "http://wpad.corp/proxy.pac";
  const struct {
    const char* name;
    SystemProxyConfig config;
    std::map<std::string, std::string> answers;
    ProxyRoute route;
  } cases[] = {
      {"nothing set", {}, {}, {DirectHop()}},
      {"fixed", {false, "", "p:3128", ""}, {}, {Via("p", 3128)}},
      {"fixed per scheme", {false, "", "https=s:1;http=p:2", ""}, {}, {Via("p", 2)}},
      {"fixed for https only", {false, "", "https=s:1", ""}, {}, {DirectHop()}},
      {"bypassed", {false, "", "p:3128", "*.example.com"}, {}, {DirectHop()}},
      {"not bypassed", {false, "", "p:3128", "<local>"}, {}, {Via("p", 3128)}},
      {"script", {false, pac, "", ""}, {{pac, "PROXY a:1; DIRECT"}}, {Via("a", 1), DirectHop()}},
      {"script over fixed", {false, pac, "p:3128", ""}, {{pac, "PROXY a:1"}}, {Via("a", 1)}},
      {"script says direct", {false, pac, "p:3128", ""}, {{pac, "DIRECT"}}, {DirectHop()}},
      {"script unusable", {false, pac, "", ""}, {{pac, "SOCKS s:1"}}, {DirectHop()}},
      {"script fails, fixed", {false, pac, "p:3128", ""}, {}, {Via("p", 3128)}},
      {"script fails, nothing else", {false, pac, "", ""}, {}, {DirectHop()}},
      {"detected", {true, "", "", ""}, {{"", "PROXY d:8080"}}, {Via("d", 8080)}},
      {"detection first", {true, pac, "", ""}, {{"", "PROXY d:1"}, {pac, "PROXY a:1"}},
       {Via("d", 1)}},
      {"detection finds none", {true, pac, "", ""}, {{pac, "PROXY a:1"}}, {Via("a", 1)}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so the requests remembered belong to that row alone.
    FakeScripts scripts;
    scripts.answers = c.answers;
    EXPECT_EQ(RouteFromConfig(c.config, repo, scripts.runner()), c.route) << c.name;
    for (const std::string& asked : scripts.asked) {
      // The leading space is the separator written by the fake, so the match has to begin where
      // the URL argument does. Rows without a script ask nothing and skip this loop.
      EXPECT_NE(asked.find(" http://repo.example.com:8080/"), std::string::npos) << c.name;
    }
  }
  // Without a runner a script is not run; the fixed proxy still holds.
  EXPECT_EQ(RouteFromConfig({true, pac, "p:1", ""}, repo, nullptr), ProxyRoute{Via("p", 1)});
  // The default port is left out of the URL, while 8080 above is written.
  EXPECT_EQ(OriginUrl({"h", 80}), "http://h/");
}

// The same decision with the scripts bounded: a script still running at the
// host's deadline is no answer, as a failed one is, and the deadline is spent
// for the script after it. A blocking script would take a minute; the
// lookup ends long before (a generous bound, not a measure of speed). Scripts
// that answer get a bound they cannot miss on a busy machine.
TEST(ProxyConfig, RouteOfAHostWithinItsBound) {
  using std::chrono::milliseconds;
  const HostPort repo{"repo.example.com", 8080};
  const std::string pac = "http://wpad.corp/proxy.pac";
  // Only a marker in the answers table: the runner below compares against it and waits instead of
  // answering.
  const std::string blocks = "(blocks)";
  const milliseconds ample(30000);
  const milliseconds brief(100);
  const struct {
    const char* name;
    SystemProxyConfig config;
    std::map<std::string, std::string> answers;  // by script URL; `blocks`: never answers
    milliseconds bound;
    ProxyRoute route;
    // Tells that a script ran into the deadline, whatever route came of it: the bypassed row is
    // direct and still timed out. In the detection row the second script has an answer ready, but
    // no time is left to ask for it, so the fixed proxy is used.
    bool timed_out;
  } cases[] = {
      {"answered in time", {true, pac, "p:3128", ""}, {{"", "PROXY d:1"}}, ample, {Via("d", 1)},
       false},
      {"detection fails, script answers", {true, pac, "p:3128", ""}, {{pac, "PROXY a:1"}}, ample,
       {Via("a", 1)}, false},
      {"detection past the bound, fixed", {true, pac, "p:3128", ""},
       {{"", blocks}, {pac, "PROXY a:1"}}, brief, {Via("p", 3128)}, true},
      {"script past the bound, fixed", {false, pac, "p:3128", ""}, {{pac, blocks}}, brief,
       {Via("p", 3128)}, true},
      {"script past the bound, bypassed", {false, pac, "p:3128", "*.example.com"},
       {{pac, blocks}}, brief, {DirectHop()}, true},
      {"script past the bound, nothing else", {false, pac, "", ""}, {{pac, blocks}}, brief,
       {DirectHop()}, true},
  };
  // Outlives all the rows, because scripts abandoned by one row may still be waiting on its token
  // when the next begins.
  std::stop_source release;
  for (const auto& c : cases) {
    // Holds copies only: an abandoned script outlives the lookup.
    const ProxyScriptRunner runner = [answers = c.answers, blocks, release = release.get_token()](
                                         std::string_view script,
                                         std::string_view) -> std::optional<std::string> {
      const auto found = answers.find(std::string(script));
      if (found == answers.end()) return std::nullopt;
      if (found->second == blocks) test::BlockUnlessReleased(release, std::chrono::minutes(1));
      return found->second;
    };
    const auto start = LookupClock::now();
    // A default stop_token can never be stopped, so in these rows only an answer or the deadline
    // ends the lookup.
    const ProxyLookup lookup =
        BoundedRouteFromConfig(c.config, repo, runner, start + c.bound, std::stop_token());
    EXPECT_EQ(lookup.route, c.route) << c.name;
    EXPECT_EQ(lookup.timed_out, c.timed_out) << c.name;
    // Five seconds lies far above the 100 ms bound and far below both the one-minute block and the
    // 30-second bound, so waiting out either of those would fail here.
    EXPECT_LT(LookupClock::now() - start, std::chrono::seconds(5)) << c.name;
  }

  // A stop ends a blocking script at once; the route no longer matters.
  std::stop_source stop;
  // The pause lets the lookup get into its script before the stop comes. Declared after the stop
  // source it refers to, the thread is joined before that source is destroyed.
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  const auto start = LookupClock::now();
  // The deadline is 30 seconds away, so a return within five can come only from the stop.
  const ProxyLookup stopped = BoundedRouteFromConfig(
      {true, pac, "p:3128", ""}, repo,
      [release = release.get_token()](std::string_view, std::string_view) {
        test::BlockUnlessReleased(release, std::chrono::minutes(1));
        return std::optional<std::string>("PROXY d:1");
      },
      start + std::chrono::seconds(30), stop.get_token());
  EXPECT_LT(LookupClock::now() - start, std::chrono::seconds(5));
  // A stop is not reported as a timeout, which lets a caller tell the two endings apart.
  EXPECT_FALSE(stopped.timed_out);
  // Frees the scripts still waiting from the rows and from the stopped lookup. Destroying the
  // source would not do it, and they would sit out their minute.
  release.request_stop();
}

// Stricter than the system's settings: one address with its port written out, or DIRECT in either
// case. "proxy" alone is refused here, though ParseProxyAddress would give a bare host port 80,
// and so are lists, the PROXY keyword and host names outside ASCII.
TEST(ProxyConfig, CommandLineValue) {
  EXPECT_EQ(ParseProxyOverride(u"DIRECT"), ProxyRoute{DirectHop()});
  EXPECT_EQ(ParseProxyOverride(u"direct"), ProxyRoute{DirectHop()});
  EXPECT_EQ(ParseProxyOverride(u"127.0.0.1:3128"), ProxyRoute{Via("127.0.0.1", 3128)});
  EXPECT_EQ(ParseProxyOverride(u"proxy.corp:80"), ProxyRoute{Via("proxy.corp", 80)});
  for (std::u16string_view refused :
       {u"", u"proxy", u"proxy:", u"proxy:0", u"a:1;b:2", u"代理:80", u"PROXY a:1"}) {
    EXPECT_FALSE(ParseProxyOverride(refused).has_value());
  }
}

}  // namespace
}  // namespace varnelo
