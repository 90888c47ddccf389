#include "http/sspi_login.h"

#include <windows.h>

#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>

#include <optional>
#include <string>

#include "common/base64.h"
#include "platform/system_library.h"
#include "platform/unique_handle.h"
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
  SspiFunctions f;
  SystemLibrary library;
  if (library.Load(L"secur32.dll",
                   {{"AcquireCredentialsHandleW", f.AcquireCredentialsHandle},
                    {"InitializeSecurityContextW", f.InitializeSecurityContext},
                    {"DeleteSecurityContext", f.DeleteSecurityContext},
                    {"FreeCredentialsHandle", f.FreeCredentialsHandle},
                    {"FreeContextBuffer", f.FreeContextBuffer}}) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Never freed: the functions serve the life of the process.
  library.KeepForProcess();
  return f;
}

const SspiFunctions* Sspi() {
  static const std::optional<SspiFunctions> functions = LoadSspi();
  return functions ? &*functions : nullptr;
}

// Owners of SSPI's credentials and contexts, released through the loaded
// library: one exists only after Sspi() succeeded. Their handles are
// structures, empty as SecInvalidateHandle leaves them.
SecHandle EmptySecHandle() noexcept {
  SecHandle handle;
  SecInvalidateHandle(&handle);
  return handle;
}
struct CredentialsTraits {
  using Handle = CredHandle;
  static Handle Empty() noexcept { return EmptySecHandle(); }
  static bool IsEmpty(Handle h) noexcept { return !SecIsValidHandle(&h); }
  static void Close(Handle h) noexcept { Sspi()->FreeCredentialsHandle(&h); }
};
struct SecurityContextTraits {
  using Handle = CtxtHandle;
  static Handle Empty() noexcept { return EmptySecHandle(); }
  static bool IsEmpty(Handle h) noexcept { return !SecIsValidHandle(&h); }
  static void Close(Handle h) noexcept { Sspi()->DeleteSecurityContext(&h); }
};
// A token's memory that the package allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferTraits {
  using Handle = void*;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle h) noexcept { Sspi()->FreeContextBuffer(h); }
};
using UniqueCredentials = UniqueHandle<CredentialsTraits>;
using UniqueSecurityContext = UniqueHandle<SecurityContextTraits>;
using UniqueContextBuffer = UniqueHandle<ContextBufferTraits>;

class SspiLogin final : public ProxyLogin {
 public:
  SspiLogin(const SspiFunctions& sspi, std::wstring package, std::wstring service)
      : sspi_(sspi), package_(std::move(package)), service_(std::move(service)) {}
  SspiLogin(const SspiLogin&) = delete;
  SspiLogin& operator=(const SspiLogin&) = delete;

  std::optional<std::string> Step(std::string_view challenge) override {
    if (!credentials_) {
      TimeStamp expiry{};
      CredHandle acquired = EmptySecHandle();
      // No identity: the user's own logon credentials.
      if (sspi_.AcquireCredentialsHandle(nullptr, package_.data(), SECPKG_CRED_OUTBOUND, nullptr,
                                         nullptr, nullptr, nullptr, &acquired,
                                         &expiry) != SEC_E_OK) {
        return std::nullopt;
      }
      credentials_.reset(acquired);
    }
    const bool have_context = context_.valid();
    if (have_context == challenge.empty()) return std::nullopt;  // out of turn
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
    CredHandle credentials = credentials_.get();
    // A later call hands back the context it was given: the context stays
    // one throughout, so only the first call's is taken into the owner.
    CtxtHandle context = context_.get();
    CtxtHandle next = context;
    const SECURITY_STATUS status = sspi_.InitializeSecurityContext(
        &credentials, have_context ? &context : nullptr, service_.data(),
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
        have_context ? &in_desc : nullptr, 0, &next, &out_desc, &attributes, &expiry);
    const UniqueContextBuffer token_memory(out_buffer.pvBuffer);
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && !have_context) {
      context_.reset(next);
    }
    std::optional<std::string> token;
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && out_buffer.cbBuffer > 0) {
      token = EncodeBase64(
          std::string_view(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer));
    }
    return token;
  }

 private:
  const SspiFunctions& sspi_;
  std::wstring package_;
  std::wstring service_;
  // Declared in the order of their making: the context goes first.
  UniqueCredentials credentials_;
  UniqueSecurityContext context_;
};

}  // namespace

std::unique_ptr<ProxyLogin> SspiProxyLogin(std::string_view scheme, const HostPort& proxy) {
  const SspiFunctions* sspi = Sspi();
  if (sspi == nullptr) return nullptr;
  return std::make_unique<SspiLogin>(*sspi, AsciiToWide(scheme),
                                     L"HTTP/" + AsciiToWide(proxy.host));
}

}  // namespace varnelo
