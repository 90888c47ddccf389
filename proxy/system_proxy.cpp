#include "proxy/system_proxy.h"

#include <windows.h>

#include <winhttp.h>

#include "platform/system_library.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// winhttp.dll's functions this unit calls; declared by <winhttp.h> but never
// linked: taken from the module loaded below.
struct WinHttpFunctions {
  BOOL(WINAPI* GetIEProxyConfigForCurrentUser)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*) = nullptr;
  HINTERNET(WINAPI* Open)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) = nullptr;
  BOOL(WINAPI* GetProxyForUrl)
  (HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*) = nullptr;
  BOOL(WINAPI* CloseHandle)(HINTERNET) = nullptr;
  BOOL(WINAPI* SetTimeouts)(HINTERNET, int, int, int, int) = nullptr;
};

// WinHTTP's time-outs (ms) on a lookup's session, for what the lookup sends
// and receives (automatic detection, a script's download). WinHTTP's own
// defaults wait up to a minute per step, or without end for a name; with
// these a server or a name that does not answer fails the lookup, as any
// failure does, rather than hold it. The lookup's bound (kProxyLookupBound)
// still covers the whole lookup of a host, however many steps it takes.
constexpr int kLookupResolveTimeoutMs = 5000;
constexpr int kLookupConnectTimeoutMs = 5000;
constexpr int kLookupSendTimeoutMs = 5000;
constexpr int kLookupReceiveTimeoutMs = 10000;

std::optional<WinHttpFunctions> LoadWinHttp() {
  WinHttpFunctions f;
  SystemLibrary library;
  if (library.Load(L"winhttp.dll",
                   {{"WinHttpGetIEProxyConfigForCurrentUser", f.GetIEProxyConfigForCurrentUser},
                    {"WinHttpOpen", f.Open},
                    {"WinHttpGetProxyForUrl", f.GetProxyForUrl},
                    {"WinHttpCloseHandle", f.CloseHandle},
                    {"WinHttpSetTimeouts", f.SetTimeouts}}) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Never freed: the functions serve the life of the process.
  library.KeepForProcess();
  return f;
}

const WinHttpFunctions* WinHttp() {
  static const std::optional<WinHttpFunctions> functions = LoadWinHttp();
  return functions ? &*functions : nullptr;
}

// A WinHTTP session, closed through the loaded winhttp.dll: one exists only
// after WinHttp() succeeded.
struct WinHttpHandleTraits {
  using Handle = HINTERNET;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { WinHttp()->CloseHandle(h); }
};
using UniqueWinHttpHandle = UniqueHandle<WinHttpHandleTraits>;

// Takes a string WinHTTP allocated: its text (ASCII as a proxy setting is),
// the memory freed.
std::string TakeText(LPWSTR text) {
  const UniqueGlobalMemory owned(text);
  if (text == nullptr) return {};
  return WideToUtf8(text);
}

}  // namespace

std::optional<SystemProxyConfig> ReadUserProxyConfig() {
  const WinHttpFunctions* winhttp = WinHttp();
  if (winhttp == nullptr) return std::nullopt;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG raw{};
  if (!winhttp->GetIEProxyConfigForCurrentUser(&raw)) return std::nullopt;
  SystemProxyConfig config;
  config.auto_detect = raw.fAutoDetect != FALSE;
  config.auto_config_url = TakeText(raw.lpszAutoConfigUrl);
  config.proxy = TakeText(raw.lpszProxy);
  config.bypass = TakeText(raw.lpszProxyBypass);
  return config;
}

std::optional<std::string> RunProxyScript(std::string_view script_url, std::string_view url,
                                          unsigned long* error) {
  const auto failed = [error](DWORD code) -> std::optional<std::string> {
    if (error) *error = code;
    return std::nullopt;
  };
  const WinHttpFunctions* winhttp = WinHttp();
  if (winhttp == nullptr) return failed(ERROR_MOD_NOT_FOUND);
  UniqueWinHttpHandle session(winhttp->Open(L"VarneloSetup", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed(::GetLastError());
  // Fails only for a bad handle or value; without the time-outs the
  // lookup's bound still holds.
  static_cast<void>(winhttp->SetTimeouts(session.get(), kLookupResolveTimeoutMs,
                                         kLookupConnectTimeoutMs, kLookupSendTimeoutMs,
                                         kLookupReceiveTimeoutMs));
  const std::wstring script = Utf8ToWide(script_url);
  const std::wstring target = Utf8ToWide(url);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (script.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  // A script's server that asks for the user's Windows login gets it.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const BOOL answered = winhttp->GetProxyForUrl(session.get(), target.c_str(), &options, &info);
  const DWORD answer_error = answered ? 0 : ::GetLastError();
  session.reset();
  if (!answered) return failed(answer_error);
  std::string proxies = TakeText(info.lpszProxy);
  static_cast<void>(TakeText(info.lpszProxyBypass));
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY || proxies.empty()) return "DIRECT";
  return proxies;
}

ProxyLookup SystemProxyRoute(const HostPort& host, std::stop_token stop) {
  const LookupClock::time_point deadline = LookupClock::now() + kProxyLookupBound;
  const std::optional<SystemProxyConfig> config = ReadUserProxyConfig();
  if (!config) return {{DirectHop()}};
  // RunProxyScript holds nothing of this call: an abandoned run may finish
  // whenever WinHTTP lets it.
  return BoundedRouteFromConfig(
      *config, host,
      [](std::string_view script, std::string_view url) { return RunProxyScript(script, url); },
      deadline, std::move(stop));
}

}  // namespace varnelo
