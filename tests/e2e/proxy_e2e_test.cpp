// VarneloSetup.exe behind an HTTP proxy: squid on loopback
// (scripts/serve-proxy, started by the proxy_world fixture) is the only one
// that knows the name the "proxied" build's repository has
// (repo.varnelo.test, tests/e2e/proxy_hosts), so that build installs only
// through it. Unattended runs with /PROXY=, with the user's Internet
// settings (a fixed proxy and its bypass list, a configuration script served
// by the e2e world's nginx), the proxy's refusals and a proxy that is not
// there, each with its exit code and log; and the client's routes over the
// same proxy.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "format/repository_contract.h"
#include "http/http_client.h"
#include "installer/exit_codes.h"
#include "platform/win_text.h"
#include "proxy/proxy_lists.h"
#include "proxy/system_proxy.h"
#include "test_paths.h"
#include "tests/e2e/e2e_world.h"
#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"
#include "tools/zolmar/zolmar.h"

namespace varnelo::e2e {
namespace {

const std::wstring kProxiedExe = kBuild + L"\\installer\\proxied\\VarneloSetup.exe";
const std::wstring kProxyLog = kBuild + L"\\proxy-e2e\\access.log";
// The list's remote name.
constexpr char kListRemote[] = "bG9nXGZpbGVzLm1zZ3BhY2s(";
const std::wstring kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr uint16_t kRepositoryPort = VARNELO_TEST_E2E_PORT;
constexpr uint16_t kProxyPort = VARNELO_TEST_PROXY_PORT;  // forwards
constexpr uint16_t kLoginPort = kProxyPort + 1;          // 407
constexpr uint16_t kRefusingPort = kProxyPort + 2;       // 403
constexpr uint16_t kDeadPort = kProxyPort + 3;           // nothing listens
constexpr uint16_t kNtlmPort = kProxyPort + 4;           // NTLM, any login taken

std::wstring Port(uint16_t port) { return std::to_wstring(port); }
std::string PortA(uint16_t port) { return std::to_string(port); }

std::optional<DWORD> RunToItsEnd(const std::wstring& exe, const std::wstring& arguments) {
  DrivenProcess process = DrivenProcess::Launch(exe, arguments);
  return process.WaitForExit(kRunTimeout);
}

// The proxy's access log from `from` bytes on.
std::string ProxyLogSince(size_t from) {
  const std::string log = test::ReadFileBytes(kProxyLog);
  return from < log.size() ? log.substr(from) : std::string();
}

size_t ProxyLogSize() { return test::ReadFileBytes(kProxyLog).size(); }

// The user's Internet settings as Windows keeps them: the binary
// DefaultConnectionSettings (version 0x46, a counter, the flags, then the
// proxy list, the bypass list and the script URL, each after its length).
void SetInternetSettings(uint32_t flags, const std::string& proxy, const std::string& bypass,
                         const std::string& script) {
  std::string blob;
  const auto put32 = [&blob](uint32_t value) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put32(0x46);
  put32(1);
  put32(flags);
  for (const std::string* text : {&proxy, &bypass, &script}) {
    put32(static_cast<uint32_t>(text->size()));
    blob += *text;
  }
  blob.append(32, '\0');
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()),
                             static_cast<DWORD>(blob.size())),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

void ClearInternetSettings() {
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnections.c_str(), L"DefaultConnectionSettings");
}

constexpr uint32_t kDirectFlag = 1, kProxyFlag = 2, kScriptFlag = 4;

class BehindAProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void SetUp() override {
    ServeVersion(L"v1");
    ClearInternetSettings();
  }
  void TearDown() override {
    ClearInternetSettings();
    test::RemoveComponentRegistration();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kEntryKey.c_str());
  }

  // An unattended install of `exe` with `switches` into a folder of its
  // own; its exit code, and its log in `logged`.
  std::optional<DWORD> Install(const std::wstring& exe, const std::wstring& switches,
                               std::string& logged) {
    const std::wstring copy = download_ / L"VarneloSetup.exe";
    ::CopyFileW(exe.c_str(), copy.c_str(), FALSE);
    const std::wstring log_file = parent_ / (L"run" + std::to_wstring(++runs_) + L".log");
    install_ = parent_ / (L"Varnelo " + std::to_wstring(runs_));
    const std::optional<DWORD> code =
        RunToItsEnd(copy, L"/S " + switches + L" /LOG=\"" + log_file + L"\" /D=" + install_);
    logged = test::ReadFileBytes(log_file);
    return code;
  }

  void ExpectInstalled() {
    const std::wstring product = kWorld + L"product-v1\\";
    for (const wchar_t* file : {L"Zolmar.exe", L"数据\\资源包.bin", L"说明.txt"}) {
      EXPECT_EQ(test::ReadFileBytes(install_ + L"\\" + file), test::ReadFileBytes(product + file))
          << WideToUtf8(file);
    }
  }

  test::TempFolder download_;
  test::TempFolder parent_;
  std::wstring install_;
  int runs_ = 0;
};

#define EXPECT_LOGGED(logged, text) \
  EXPECT_NE((logged).find(text), std::string::npos) << (text) << "\n" << (logged)

// The repository's name means nothing here but to the proxy: through it the
// install succeeds, every request in absolute form; without it the run
// cannot even find the host.
TEST_F(BehindAProxy, AFixedProxyOnTheCommandLineIsTheOnlyWay) {
  const size_t before = ProxyLogSize();
  std::string logged;
  EXPECT_EQ(Install(kProxiedExe, L"/PROXY=127.0.0.1:" + Port(kProxyPort), logged),
            std::optional<DWORD>(0))
      << logged;
  ExpectInstalled();
  EXPECT_LOGGED(logged, "代理设置：/PROXY=127.0.0.1:" + PortA(kProxyPort));
  EXPECT_LOGGED(logged, "访问 repo.varnelo.test:" + PortA(kRepositoryPort) +
                            " 的途径：代理服务器 127.0.0.1:" + PortA(kProxyPort) + "\r\n");
  EXPECT_LOGGED(logged, "退出代码 0\r\n");
  const std::string proxied = ProxyLogSince(before);
  const std::string origin = "http://repo.varnelo.test:" + PortA(kRepositoryPort);
  EXPECT_LOGGED(proxied, "TCP_MISS/200 ");
  EXPECT_LOGGED(proxied, " GET " + origin + "/upload/ZOLMAR/" + kListRemote);
  EXPECT_EQ(proxied.find("/403 "), std::string::npos) << proxied;

  // No proxy set anywhere: straight to a name nobody resolves.
  EXPECT_EQ(Install(kProxiedExe, L"", logged),
            std::optional<DWORD>(static_cast<DWORD>(ExitCode::kList)));
  EXPECT_LOGGED(logged, "代理设置：Windows 的 Internet 设置");
  EXPECT_LOGGED(logged, "的途径：直接连接\r\n");
  EXPECT_LOGGED(logged, "Socket Error # 11001");
}

// A proxy that wants a login this program cannot give, one that refuses,
// and one that is not there: each named with what it said about the run's
// first fetch (7z.dll, which the download folder lacks), the run ended with
// that fetch's exit code.
TEST_F(BehindAProxy, RefusalsAndADeadProxyAreNamed) {
  const struct {
    uint16_t port;
    std::string text;
  } cases[] = {
      {kLoginPort, "返回错误：代理服务器需要登录：127.0.0.1:" + PortA(kLoginPort) +
                       " HTTP/1.1 407 Proxy Authentication Required 7z.dll\r\n"},
      {kRefusingPort, "返回错误：代理服务器 127.0.0.1:" + PortA(kRefusingPort) +
                          " 拒绝了请求：HTTP/1.1 403 Forbidden 7z.dll\r\n"},
      {kDeadPort, "返回错误：无法连接代理服务器 127.0.0.1:" + PortA(kDeadPort) +
                      "：Socket Error # 10061"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    std::string logged;
    EXPECT_EQ(Install(kProxiedExe, L"/PROXY=127.0.0.1:" + Port(c.port), logged),
              std::optional<DWORD>(static_cast<DWORD>(ExitCode::kArchive)));
    EXPECT_LOGGED(logged, c.text);
    EXPECT_LOGGED(logged, "退出代码 6\r\n");
  }
}

// The user's Internet settings: a fixed proxy, and a bypass list that sends
// the loopback build's host past it (/PROXY=DIRECT does the same whatever
// the settings say).
TEST_F(BehindAProxy, InternetSettingsWithABypassList) {
  SetInternetSettings(kDirectFlag | kProxyFlag, "http=127.0.0.1:" + PortA(kProxyPort),
                      "<local>;127.0.0.*", "");
  const std::optional<SystemProxyConfig> read = ReadUserProxyConfig();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->proxy, "http=127.0.0.1:" + PortA(kProxyPort));
  EXPECT_EQ(read->bypass, "<local>;127.0.0.*");

  size_t before = ProxyLogSize();
  std::string logged;
  EXPECT_EQ(Install(kProxiedExe, L"", logged), std::optional<DWORD>(0)) << logged;
  ExpectInstalled();
  EXPECT_LOGGED(logged, "的途径：代理服务器 127.0.0.1:" + PortA(kProxyPort) + "\r\n");
  EXPECT_LOGGED(ProxyLogSince(before), std::string("/upload/ZOLMAR/") + kListRemote);

  for (const std::wstring switches : {L"", L"/PROXY=DIRECT"}) {
    before = ProxyLogSize();
    EXPECT_EQ(Install(kSetupExe, switches, logged), std::optional<DWORD>(0)) << logged;
    ExpectInstalled();
    EXPECT_LOGGED(logged, "访问 127.0.0.1:" + PortA(kRepositoryPort) + " 的途径：直接连接\r\n");
    EXPECT_EQ(ProxyLogSince(before), "");
  }

  // A fixed proxy that is not there has no direct way behind it.
  SetInternetSettings(kDirectFlag | kProxyFlag, "127.0.0.1:" + PortA(kDeadPort), "", "");
  EXPECT_EQ(Install(kSetupExe, L"", logged),
            std::optional<DWORD>(static_cast<DWORD>(ExitCode::kList)));
  EXPECT_LOGGED(logged, "无法连接代理服务器 127.0.0.1:" + PortA(kDeadPort));
}

// A configuration script the settings name, served by the world's nginx and
// run by WinHTTP.
TEST_F(BehindAProxy, AConfigurationScript) {
  test::WriteFileBytes(kWorld + L"repo\\proxy.pac",
                       "function FindProxyForURL(url, host) {\n"
                       "  if (host == \"repo.varnelo.test\") return \"PROXY 127.0.0.1:" +
                           PortA(kProxyPort) + "; DIRECT\";\n"
                           "  return \"DIRECT\";\n"
                           "}\n");
  const std::string script = "http://127.0.0.1:" + PortA(kRepositoryPort) + "/proxy.pac";
  SetInternetSettings(kDirectFlag | kScriptFlag, "", "", script);
  unsigned long error = 0;
  const std::optional<std::string> answer =
      RunProxyScript(script, "http://repo.varnelo.test:" + PortA(kRepositoryPort) + "/", &error);
  ASSERT_TRUE(answer) << "WinHttpGetProxyForUrl failed: " << error;
  EXPECT_EQ(ParseProxyAnswer(*answer).front(), ProxyHopTo({"127.0.0.1", kProxyPort})) << *answer;
  EXPECT_EQ(RunProxyScript(script, "http://127.0.0.1:" + PortA(kRepositoryPort) + "/"),
            std::optional<std::string>("DIRECT"));

  const size_t before = ProxyLogSize();
  std::string logged;
  EXPECT_EQ(Install(kProxiedExe, L"", logged), std::optional<DWORD>(0)) << logged;
  ExpectInstalled();
  EXPECT_LOGGED(logged, "的途径：代理服务器 127.0.0.1:" + PortA(kProxyPort));
  EXPECT_LOGGED(ProxyLogSince(before), std::string("/upload/ZOLMAR/") + kListRemote);
}

// In the window, /PROXY= holds as in an unattended run: an install through
// the proxy ends in "安装成功！", and a proxy's refusal is what the box says.
TEST_F(BehindAProxy, TheWindowTakesTheProxySwitch) {
  const struct {
    uint16_t port;
    std::wstring box;
  } cases[] = {
      {kProxyPort, L"安装成功！"},
      {kRefusingPort, L"返回错误：代理服务器 127.0.0.1:" + Port(kRefusingPort) +
                          L" 拒绝了请求：HTTP/1.1 403 Forbidden 7z.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    test::TempFolder download;
    const std::wstring copy = download / L"VarneloSetup.exe";
    ASSERT_TRUE(::CopyFileW(kProxiedExe.c_str(), copy.c_str(), FALSE));
    install_ = parent_ / (L"window " + Port(c.port));
    DrivenProcess process =
        DrivenProcess::Launch(copy, L"/PROXY=127.0.0.1:" + Port(c.port) + L" /D=" + install_);
    const HWND window =
        WaitForTopWindow(process.id(), L"VarneloSetupWindow", L"Varnelo - 安装程序", 30000);
    ASSERT_NE(window, nullptr);
    Press(FindControl(window, L"Button", L"开始安装"));
    const std::optional<MessageBoxSeen> box = WaitForMessageBox(process.id(), kRunTimeout);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, c.box);
    CloseMessageBox(*box);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (!process.WaitForExit(20000)) process.Kill();
    if (c.port == kProxyPort) ExpectInstalled();
  }
}

// The client's route over the same proxy: a hop that cannot be reached gives
// way to the next, the connection to the proxy is kept for the next
// request, and a route of dead hops fails naming the last.
TEST(ProxyRoutes, HopsAreTriedInOrderAndTheProxyConnectionIsKept) {
  const HostPort repository{"repo.varnelo.test", kRepositoryPort};
  const std::string list = std::string(contract::kRepositoryBasePath) + kListRemote;
  const auto body_length = [](HttpClient& client, const std::string& target, size_t& bytes) {
    bytes = 0;
    return client.Get(target, [&bytes](std::string_view data) {
      bytes += data.size();
      return true;
    });
  };
  HttpClient client(repository, {ProxyHopTo({"127.0.0.1", kDeadPort}),
                                 ProxyHopTo({"127.0.0.1", kProxyPort})});
  size_t bytes = 0;
  const size_t before = ProxyLogSize();
  ASSERT_TRUE(body_length(client, list, bytes).ok());
  EXPECT_GT(bytes, 0u);
  EXPECT_TRUE(client.Connected());
  ASSERT_TRUE(body_length(client, list, bytes).ok());
  EXPECT_EQ(ProxyLogSince(before).find("/403 "), std::string::npos);

  // The loopback host, direct after a dead proxy.
  HttpClient fallback({"127.0.0.1", kRepositoryPort},
                      {ProxyHopTo({"127.0.0.1", kDeadPort}), DirectHop()});
  EXPECT_TRUE(body_length(fallback, list, bytes).ok());

  HttpClient dead(repository, {ProxyHopTo({"127.0.0.1", kDeadPort})});
  const TransferFailure failure = body_length(dead, list, bytes);
  EXPECT_EQ(failure.error, TransferError::kSocket);
  EXPECT_EQ(failure.socket_error, 10061);  // WSAECONNREFUSED
  EXPECT_EQ(failure.proxy, "127.0.0.1:" + PortA(kDeadPort));
  EXPECT_TRUE(failure.proxy_unreachable);

  HttpClient refused(repository, {ProxyHopTo({"127.0.0.1", kRefusingPort})});
  const TransferFailure refusal = body_length(refused, list, bytes);
  EXPECT_EQ(refusal.status, 403);
  EXPECT_EQ(refusal.proxy, "127.0.0.1:" + PortA(kRefusingPort));
  EXPECT_FALSE(refusal.proxy_unreachable);
}

// An NTLM login as RFC 4559 carries it, with made-up credentials that
// squid's fake NTLM helper takes: the negotiate message first, then, to the
// proxy's challenge, an authenticate message for the user "tester". It stands
// in for SSPI, which needs Samba's helper under Wine.
class MadeUpNtlmLogin final : public ProxyLogin {
 public:
  explicit MadeUpNtlmLogin(std::vector<std::string>& steps) : steps_(steps) {}
  std::optional<std::string> Step(std::string_view challenge) override {
    steps_.push_back(std::string(challenge));
    std::string message("NTLMSSP\0", 8);
    const auto put16 = [&message](uint32_t v) {
      message.push_back(static_cast<char>(v & 0xFF));
      message.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto put32 = [&](uint32_t v) {
      put16(v & 0xFFFF);
      put16(v >> 16);
    };
    // OEM strings (no Unicode), NTLM, the target's name asked for.
    constexpr uint32_t kFlags = 0x206;
    if (challenge.empty()) {
      put32(1);
      put32(kFlags);
      message.append(16, '\0');  // no domain, no workstation
      return EncodeBase64(message);
    }
    const std::optional<std::string> decoded = DecodeBase64(challenge);
    if (!decoded || decoded->compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return std::nullopt;
    const std::string fields[] = {std::string(24, '\0'), std::string(24, '\0'), "WORKGROUP",
                                  "tester", "PC", std::string()};
    put32(3);
    uint32_t offset = 64;
    for (const std::string& field : fields) {
      put16(static_cast<uint32_t>(field.size()));
      put16(static_cast<uint32_t>(field.size()));
      put32(offset);
      offset += static_cast<uint32_t>(field.size());
    }
    put32(kFlags);
    for (const std::string& field : fields) message += field;
    return EncodeBase64(message);
  }

 private:
  std::vector<std::string>& steps_;
};

// A proxy that wants NTLM: the client logs in on the connection that
// carried the challenge, and that connection, now logged in, carries the
// next request without a login of its own. Without anyone to log in, the
// 407 is the failure.
TEST(ProxyRoutes, AnNtlmLoginOnTheKeptConnection) {
  const HostPort repository{"repo.varnelo.test", kRepositoryPort};
  const std::string list = std::string(contract::kRepositoryBasePath) + kListRemote;
  const auto fetch = [&list](HttpClient& client) {
    return client.Get(list, [](std::string_view) { return true; });
  };
  std::vector<std::string> steps;
  HttpClient client(repository, {ProxyHopTo({"127.0.0.1", kNtlmPort})});
  client.SetProxyLogin([&steps](std::string_view scheme, const HostPort& proxy)
                           -> std::unique_ptr<ProxyLogin> {
    EXPECT_EQ(proxy, (HostPort{"127.0.0.1", kNtlmPort}));
    if (scheme != "NTLM") return nullptr;
    return std::make_unique<MadeUpNtlmLogin>(steps);
  });
  const size_t before = ProxyLogSize();
  const TransferFailure first = fetch(client);
  EXPECT_TRUE(first.ok()) << to_string(first.error) << " " << first.status;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], "");
  EXPECT_EQ(DecodeBase64(steps[1]).value_or("").substr(0, 9), std::string("NTLMSSP\0\x02", 9));
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(fetch(client).ok());
  EXPECT_EQ(steps.size(), 2u);
  const std::string logged = ProxyLogSince(before);
  EXPECT_LOGGED(logged, "TCP_MISS/200");
  // The fake helper names the user sloppily ("WORKGROUPt\\testerp"), but
  // names it.
  const size_t passed = logged.find("TCP_MISS/200 ");
  ASSERT_NE(passed, std::string::npos) << logged;
  EXPECT_NE(logged.find("tester", passed), std::string::npos) << logged;

  HttpClient nobody(repository, {ProxyHopTo({"127.0.0.1", kNtlmPort})});
  nobody.SetProxyLogin(nullptr);
  const TransferFailure refused = fetch(nobody);
  EXPECT_EQ(refused.status, 407);
  EXPECT_EQ(refused.proxy, "127.0.0.1:" + PortA(kNtlmPort));

  // A login the proxy does not take (it wants the user "nobody") ends with
  // its last 407 after the handshake.
  steps.clear();
  HttpClient wrong_user(repository, {ProxyHopTo({"127.0.0.1", kLoginPort})});
  wrong_user.SetProxyLogin([&steps](std::string_view scheme, const HostPort&)
                               -> std::unique_ptr<ProxyLogin> {
    if (scheme != "NTLM") return nullptr;
    return std::make_unique<MadeUpNtlmLogin>(steps);
  });
  EXPECT_EQ(fetch(wrong_user).status, 407);
  EXPECT_GE(steps.size(), 1u);
}

// The program's own login, with the user's Windows credentials through
// SSPI, against the proxy that takes any NTLM login.
TEST_F(BehindAProxy, TheUsersWindowsLoginThroughSspi) {
  std::string logged;
  const std::optional<DWORD> code =
      Install(kProxiedExe, L"/PROXY=127.0.0.1:" + Port(kNtlmPort), logged);
  RecordProperty("sspi_login", code == std::optional<DWORD>(0) ? "passed" : "refused");
  if (code == std::optional<DWORD>(0)) {
    ExpectInstalled();
  } else {
    // Wine's NTLM needs Samba's ntlm_auth and a winbindd that holds the
    // user's credentials: where there is none, the login is not given and
    // the proxy's 407 is said as a login it wants.
    EXPECT_EQ(code, std::optional<DWORD>(static_cast<DWORD>(ExitCode::kArchive)));
    EXPECT_LOGGED(logged, "代理服务器需要登录：127.0.0.1:" + PortA(kNtlmPort) +
                              " HTTP/1.1 407 Proxy Authentication Required");
  }
}

}  // namespace
}  // namespace varnelo::e2e
