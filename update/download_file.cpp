/*
 * Streams one repository resource into a local file and reports the outcome as text. DownloadFile
 * creates the file, then gives the client a callback that writes each piece as it arrives. A
 * failed write throws Error from that callback, and the catch turns it into a status string as it
 * does the client's own errors.
 */
#include "update/download_file.h"

#include "common/errors.h"
#include "common/untComm_update.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "update/repository.h"

namespace varnelo {
namespace {

// The name a status string ends with.
std::wstring NamePart(const std::string& remote_name, const std::wstring& rfn) {
  try {
    return ToWide(DecodeRemoteName(remote_name));
  } catch (const EncodingError&) {
    return rfn;
  }
}

}  // namespace

std::wstring DownloadFile(HttpClient& client, const std::wstring& rfn, const std::wstring& lfn) {
  FileStream file = FileStream::Create(lfn);
  const std::string remote_name = SystemAnsiCodePage().FromText(FromWide(rfn));
  std::wstring status;
  try {
    client.Get(std::string(kRepositoryBasePath) + remote_name, [&](std::string_view data) {
      if (!file.Write(data.data(), data.size())) {
        // Taken at once, before building the message makes calls that could change it.
        const DWORD code = ::GetLastError();
        throw Error(FromWide(L"Cannot write file \"" + lfn + L"\". " + SystemErrorText(code)));
      }
    });
    status = L"OK";
  } catch (const Error& e) {
    status = L"ER返回错误：" + ToWide(e.Message()) + L" " + NamePart(remote_name, rfn);
  }
  file.Close();
  return status;
}

}  // namespace varnelo
