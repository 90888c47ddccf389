#include "http/sspi_login.h"

#include <windows.h>

#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>

#include <optional>
#include <string>

#include "common/base64.h"
#include "platform/module_function.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// secur32.dll's functions this unit calls; declared by <sspi.h> but never
// linked: taken from the module loaded below.
struct SspiFunctions {
  ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandle = nullptr;
  INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContext = nullptr;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext = nullptr;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle = nullptr;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer = nullptr;
};

std::optional<SspiFunctions> LoadSspi() {
  // Never freed: the functions serve the life of the process.
  const HMODULE module = LoadSystemFolderLibrary(L"secur32.dll");
  if (module == nullptr) return std::nullopt;
  SspiFunctions f;
  if (!ResolveExport(module, "AcquireCredentialsHandleW", f.AcquireCredentialsHandle) ||
      !ResolveExport(module, "InitializeSecurityContextW", f.InitializeSecurityContext) ||
      !ResolveExport(module, "DeleteSecurityContext", f.DeleteSecurityContext) ||
      !ResolveExport(module, "FreeCredentialsHandle", f.FreeCredentialsHandle) ||
      !ResolveExport(module, "FreeContextBuffer", f.FreeContextBuffer)) {
    return std::nullopt;
  }
  return f;
}

const SspiFunctions* Sspi() {
  static const std::optional<SspiFunctions> functions = LoadSspi();
  return functions ? &*functions : nullptr;
}

class SspiLogin final : public ProxyLogin {
 public:
  SspiLogin(const SspiFunctions& sspi, std::wstring package, std::wstring service)
      : sspi_(sspi), package_(std::move(package)), service_(std::move(service)) {}
  ~SspiLogin() override {
    if (have_context_) sspi_.DeleteSecurityContext(&context_);
    if (have_credentials_) sspi_.FreeCredentialsHandle(&credentials_);
  }
  SspiLogin(const SspiLogin&) = delete;
  SspiLogin& operator=(const SspiLogin&) = delete;

  std::optional<std::string> Step(std::string_view challenge) override {
    if (!have_credentials_) {
      TimeStamp expiry{};
      // No identity: the user's own logon credentials.
      if (sspi_.AcquireCredentialsHandle(nullptr, package_.data(), SECPKG_CRED_OUTBOUND, nullptr,
                                         nullptr, nullptr, nullptr, &credentials_,
                                         &expiry) != SEC_E_OK) {
        return std::nullopt;
      }
      have_credentials_ = true;
    }
    if (have_context_ == challenge.empty()) return std::nullopt;  // out of turn
    std::string input;
    if (!challenge.empty()) {
      std::optional<std::string> decoded = DecodeBase64(challenge);
      if (!decoded || decoded->empty()) return std::nullopt;
      input = std::move(*decoded);
    }
    SecBuffer in_buffer{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 1, &in_buffer};
    SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    unsigned long attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = sspi_.InitializeSecurityContext(
        &credentials_, have_context_ ? &context_ : nullptr, service_.data(),
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
        have_context_ ? &in_desc : nullptr, 0, &context_, &out_desc, &attributes, &expiry);
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) have_context_ = true;
    std::optional<std::string> token;
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && out_buffer.cbBuffer > 0) {
      token = EncodeBase64(
          std::string_view(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer));
    }
    if (out_buffer.pvBuffer != nullptr) sspi_.FreeContextBuffer(out_buffer.pvBuffer);
    return token;
  }

 private:
  const SspiFunctions& sspi_;
  std::wstring package_;
  std::wstring service_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool have_credentials_ = false;
  bool have_context_ = false;
};

}  // namespace

std::unique_ptr<ProxyLogin> SspiProxyLogin(std::string_view scheme, const HostPort& proxy) {
  const SspiFunctions* sspi = Sspi();
  if (sspi == nullptr) return nullptr;
  return std::make_unique<SspiLogin>(*sspi, AsciiToWide(scheme),
                                     L"HTTP/" + AsciiToWide(proxy.host));
}

}  // namespace varnelo
