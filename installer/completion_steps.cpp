/*
 * Runs the closing steps through the callbacks in `services`, all of which must be set when the
 * shortcuts succeed, since calling an empty std::function throws.
 */
#include "installer/completion_steps.h"

#include "format/repository_contract.h"
#include "installer/shell_integration.h"
#include "platform/win_text.h"

namespace varnelo {

std::optional<ShortcutFailure> CompleteInstallation(const std::wstring& install_folder,
                                                    const CompletionServices& services) {
  if (std::optional<ShortcutFailure> failure = services.create_shortcuts(
          AsciiToWide(contract::kShortcutName), AsciiToWide(contract::kShortcutDescription),
          install_folder + AsciiToWide(contract::kProductProgram))) {
    return failure;
  }
  // Neither this step nor the next returns a result, so from here on the function reports success
  // unless a callback throws.
  services.register_component(RegistrationCommand(Registration::kRegister, SystemFolder(),
                                                  install_folder, services.is_windows_64bit()));
  services.record_installation(install_folder);
  return std::nullopt;
}

}  // namespace varnelo
