/*
 * Runs one install or update on a detached thread that deletes its own object at the end. Control
 * goes from Start through ThreadEntry to Execute, which fetches the list, takes its entries in
 * order through digest test, download, unpacking, digest check and move, and keeps the list last.
 * A reported failure returns at once, so files moved before it stay installed and a later run
 * skips those that still match. Progress and error texts go out through SendMessageW, which blocks
 * the worker until the window has handled them.
 */
#include "update/untDownFileThread.h"

#include <thread>

#include "common/errors.h"
#include "common/relative_path.h"
#include "common/untComm_update.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"
#include "update/download_file.h"
#include "update/http_client.h"
#include "update/qmsgpack.h"
#include "update/unpack_archive.h"

namespace varnelo {

namespace {

constexpr wchar_t kListRelativePath[] = L"log\\files.msgpack";
constexpr wchar_t kTempListName[] = L"files.msgpack.tmp";
constexpr wchar_t kKeptListName[] = L"files.msgpack";

// Tests the two-letter prefix only. A failure status must be at least two characters long, because
// callers cut its prefix off with substr(2).
bool IsOk(const std::wstring& status) { return status.compare(0, 2, L"OK") == 0; }

std::wstring RemoteNameOf(const std::wstring& relative_path) {
  return AsciiToWide(EncodeRemoteName(FromWide(relative_path)));
}

// Whether installing `entry` can be skipped: the installed file is already the
// listed one. A digest that cannot be taken means "install it".
bool IsAlreadyInstalled(const std::wstring& target, const std::wstring& expected_md5) {
  if (!FileExists(target)) return false;
  try {
    // The texts are compared exactly, letter case included.
    return FileMD5Hex(target) == expected_md5;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace


// The function object lies on the sender's stack and is valid only while that send waits, so it
// must be run here and never stored for later.
LRESULT RunWorkerCall(LPARAM lParam) noexcept {
  auto* call = reinterpret_cast<const std::function<void()>*>(lParam);
  if (call == nullptr || !*call) return 0;
  try {
    (*call)();
  } catch (...) {
    // The window's own handler shows its errors; nothing may cross back into
    // the worker's send.
  }
  return 0;
}

TDownLoadFileThread::TDownLoadFileThread(const std::wstring& InstallPath, HWND AParentHandle,
                                         bool ARefreshProgress)
    : IdHttp(std::make_unique<HttpClient>()),
      FParentHandle(AParentHandle),
      FRefreshProgress(ARefreshProgress),
      FInstallPath(InstallPath) {
  hitmessage = nullptr;
  IdHttp->SetConnectTimeout(5000);
  IdHttp->SetReadTimeout(10000);
  (void)FRefreshProgress;
  (void)BytesToTransfer;
}

TDownLoadFileThread::~TDownLoadFileThread() {
  if (IdHttp) IdHttp->Disconnect();
  IdHttp.reset();
}

void TDownLoadFileThread::SetRepositoryForTesting(const RepositoryHost& host) {
  // The new client starts without the constructor's time-outs, so they are set again; a read
  // time-out for testing has to be set after this call.
  IdHttp = std::make_unique<HttpClient>(host);
  IdHttp->SetConnectTimeout(5000);
  IdHttp->SetReadTimeout(10000);
}

void TDownLoadFileThread::SetReadTimeoutForTesting(unsigned milliseconds) {
  IdHttp->SetReadTimeout(milliseconds);
}

void TDownLoadFileThread::Start() {
  // A second thread would run on the same object and delete it again.
  if (started_) return;
  started_ = true;
  // The worker may already be deleted when this returns, so no member may be touched after it.
  std::thread(&TDownLoadFileThread::ThreadEntry, this).detach();
}

void TDownLoadFileThread::ThreadEntry(TDownLoadFileThread* self) noexcept {
  try {
    self->Execute();
  } catch (...) {
    // An error raised inside a step ends the run without a report.
  }
  // Needs an object made with new; the virtual destructor lets a derived worker be freed here too.
  delete self;
}

std::wstring TDownLoadFileThread::downloadfile(const std::wstring& rfn, const std::wstring& lfn) {
  return DownloadFile(*IdHttp, rfn, lfn);
}

bool TDownLoadFileThread::UnpackArchive(const std::wstring& afn, const std::wstring& dfn) {
  const std::wstring folder = library_folder_.empty() ? ProgramFolder() : library_folder_;
  return varnelo::UnpackArchive(afn, dfn, ConfiguredSevenZipLibrary(folder));
}

void TDownLoadFileThread::SendProgress(WPARAM code, LPARAM number) const {
  ::SendMessageW(FParentHandle, WM_INSTALLPROGRESS, code, number);
}

void TDownLoadFileThread::Report(const std::wstring& text) const {
  if (!hitmessage) return;
  // Capturing the text by reference is sound because the send below returns only after the call
  // has run.
  const std::function<void()> call = [this, &text] { hitmessage(text); };
  ::SendMessageW(FParentHandle, WM_WORKERCALL, 0, reinterpret_cast<LPARAM>(&call));
}

void TDownLoadFileThread::Execute() {
  if (Terminated()) return;

  const std::wstring work_folder = FInstallPath + L"log\\";
  if (!DirectoryExists(work_folder)) ForceDirectories(work_folder);

  const std::wstring temp_list = work_folder + kTempListName;
  // With an old list out of the way, the existence test after the download can only find this
  // run's file.
  if (FileExists(temp_list) && !::DeleteFileW(temp_list.c_str())) {
    Report(L"删除" + temp_list + L"失败！");
    return;
  }

  const std::wstring list_status = downloadfile(RemoteNameOf(kListRelativePath), temp_list);
  if (!IsOk(list_status)) {
    Report(list_status.substr(2));
    return;
  }
  if (!FileExists(temp_list)) {
    Report(L"列表文件下载失败！");
    return;
  }

  TQMsgPack list;
  try {
    list.LoadFromFile(temp_list);
  } catch (const Error& e) {
    Report(L"解析列表文件错误！" + ToWide(e.Message()));
    return;
  }

  TQMsgPack* files = list.ItemByName(u"files");
  if (files == nullptr) return;

  const int count = files->Count();
  // Sends the highest index, not the count: three entries give 2, which the last code 2 message
  // reaches; an empty list gives -1.
  SendProgress(1, count - 1);
  for (int i = 0; i < count; ++i) {
    TQMsgPack* entry = files->Items(i);
    const std::wstring relative_path = ToWide(entry->KeyAsString());
    const std::wstring expected_md5 = ToWide(entry->Value());
    if (!IsSafeRelativePath(relative_path)) {
      Report(L"文件路径不合法，已停止安装:" + relative_path);
      return;
    }
    const std::wstring remote_name = RemoteNameOf(relative_path);
    const std::wstring archive = work_folder + remote_name;
    const std::wstring target = FInstallPath + relative_path;

    // An installed file that already has the listed content is kept: an
    // update fetches only what changed, and a run repairs what is missing or
    // damaged.
    if (IsAlreadyInstalled(target, expected_md5)) {
      SendProgress(2, i);
      continue;
    }

    const std::wstring status = downloadfile(remote_name, archive);
    if (!IsOk(status)) {
      Report(status.substr(2));
      return;
    }
    // The working folder ends in a backslash, so it is itself the folder part that items are
    // unpacked into.
    if (!UnpackArchive(archive, work_folder)) {
      Report(L"解压文件失败:" + relative_path);
      return;
    }

    const std::wstring target_folder = ExtractFilePath(target);
    if (!DirectoryExists(target_folder)) ForceDirectories(target_folder);

    // The file is expected directly in the working folder: for bin\a.dll that is log\a.dll.
    const std::wstring unpacked = work_folder + ExtractFileName(target);
    if (FileMD5Hex(unpacked) != expected_md5) {
      Report(L"检查MD5失败:" + relative_path);
      return;
    }

    if (!::MoveFileExW(unpacked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      // From here the target is gone until the second move succeeds; should that fail, a later run
      // finds it missing and fetches it again.
      if (!ForceDeleteFile(target)) {
        // Taken before the message is built, since calls made meanwhile could change the last
        // error.
        const DWORD error = ::GetLastError();
        Report(L"移动文件失败:" + relative_path + L"。" + SystemErrorText(error));
        return;
      }
      if (!::MoveFileExW(unpacked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = ::GetLastError();
        Report(L"失败:" + relative_path + L"。" + SystemErrorText(error));
        return;
      }
    }
    SendProgress(2, i);
  }

  ::MoveFileExW(temp_list.c_str(), (work_folder + kKeptListName).c_str(),
                MOVEFILE_REPLACE_EXISTING);
  // Last act: the window's completion handling ends the program while this
  // send is still waiting.
  SendProgress(3, count - 1);
}

}  // namespace varnelo
