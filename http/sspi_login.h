// Logins to a proxy with the user's Windows credentials through SSPI
// (AcquireCredentialsHandleW, InitializeSecurityContextW): Negotiate or NTLM,
// no password asked for. secur32.dll is no KnownDLL: it is loaded at run
// time from the system folder only, never imported, so a copy planted
// beside the program is never taken.
#pragma once

#include <memory>
#include <string_view>

#include "http/host_port.h"
#include "http/proxy_login.h"

namespace varnelo {

// A ProxyLoginFactory: a login with `scheme` for `proxy` (the service
// "HTTP/<proxy's name>"), or nothing when SSPI or the scheme is not there.
std::unique_ptr<ProxyLogin> SspiProxyLogin(std::string_view scheme, const HostPort& proxy);

}  // namespace varnelo
