// The update worker: one run of the installer on a thread of its own.
//
// A run brings the install folder into line with the repository's file list:
// fetch the list into <install>\log\files.msgpack.tmp, then for each entry in
// list order fetch its archive, unpack it into the working folder, check the
// unpacked file's MD5 text and move it into place; finally keep the list as
// files.msgpack. Progress goes to the parent window as WM_INSTALLPROGRESS sent
// (not posted) messages; at most one error text per run goes to `hitmessage`,
// which runs on the window's thread while the worker waits.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/repository.h"

namespace varnelo {

class HttpClient;

// Worker -> window progress. wParam: the code; lParam: a number.
//   1 run begins (entries - 1), 2 entry done (its index), 3 run complete
//   (entries - 1). 99 is ignored by the window.
inline constexpr UINT WM_INSTALLPROGRESS = WM_USER + 202;

// Worker -> window: run a call on the window's thread while the worker waits,
// as a sent message does. lParam points to a std::function<void()>. A window
// that receives worker reports passes this message to RunWorkerCall.
inline constexpr UINT WM_WORKERCALL = WM_USER + 203;
LRESULT RunWorkerCall(LPARAM lParam) noexcept;

// A method reference taking one text: the type of `hitmessage`.
using TCallBack = std::function<void(const std::wstring& v)>;

class TDownLoadFileThread {
 public:
  // Create: the worker exists but does not run until Start(). InstallPath is
  // the install folder, ending in a backslash; AParentHandle receives the
  // progress messages and the worker calls.
  TDownLoadFileThread(const std::wstring& InstallPath, HWND AParentHandle, bool ARefreshProgress);
  // Destroy: closes a kept connection and frees the HTTP client.
  virtual ~TDownLoadFileThread();
  TDownLoadFileThread(const TDownLoadFileThread&) = delete;
  TDownLoadFileThread& operator=(const TDownLoadFileThread&) = delete;

  // Starts the run once. From then on the worker belongs to itself: it frees
  // itself when the run ends, and nothing outside may touch it. A worker that
  // is never started is deleted by its creator.
  void Start();
  // Asks the worker not to run; honoured only before the run begins.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  // One fetch: GET the remote name `rfn` into the local file `lfn`. Returns
  // L"OK" or L"ER返回错误：" + message + L" " + name. Throws varnelo::Error when
  // the local file cannot be created. Before Start() the window may call it on
  // its own thread; afterwards only the run does.
  std::wstring downloadfile(const std::wstring& rfn, const std::wstring& lfn);

  // The error callback, connected before Start(); empty drops reports.
  TCallBack hitmessage;

  bool PausedDown() const { return FPausedDown; }
  void SetPausedDown(bool value) { FPausedDown = value; }

  // Test seams: the repository (the compiled-in host by default), the HTTP
  // client's read time-out, and where 7z.dll is taken from (the program folder
  // by default). Only before Start().
  void SetRepositoryForTesting(const RepositoryHost& host);
  void SetReadTimeoutForTesting(unsigned milliseconds);
  void SetArchiveLibraryFolderForTesting(const std::wstring& folder) { library_folder_ = folder; }

 protected:
  // The run. Errors raised inside a step end it silently.
  virtual void Execute();

 private:
  static void ThreadEntry(TDownLoadFileThread* self) noexcept;
  bool UnpackArchive(const std::wstring& afn, const std::wstring& dfn);
  void SendProgress(WPARAM code, LPARAM number) const;
  void Report(const std::wstring& text) const;
  // Transfer events of the HTTP client; the run shows no byte-level progress.
  void IdHttpWork() {}
  void IdHttpWorkBegin() {}
  void IdHttpWorkEnd() {}

  std::unique_ptr<HttpClient> IdHttp;
  HWND FParentHandle;
  bool FRefreshProgress;
  std::wstring FInstallPath;
  int64_t BytesToTransfer = 0;
  bool FPausedDown = false;
  std::atomic<bool> terminated_{false};
  bool started_ = false;
  std::wstring library_folder_;
};

}  // namespace varnelo
