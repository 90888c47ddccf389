/*
 * Turns a RunFailure into the sentence the user reads. RunFailureText chooses the wording by the
 * kind of error; it leaves the details of an unreadable list to ListProblemText and the pairing of
 * a path with the system's explanation to WithSystemText. Which fields of the failure are read
 * depends on its error, and nothing is kept between calls.
 */
#include "installer/run_messages.h"

#include <string>

#include "installer/transfer_failure_text.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace varnelo {
namespace {

// Taking uint64_t makes a byte print as decimal digits rather than as a character: 255 gives
// "255".
std::wstring Number(uint64_t n) { return std::to_wstring(n); }

// Why the list could not be read, after "解析列表文件错误！".
std::wstring ListProblemText(const RunFailure& f) {
  // list_byte is read for invalid UTF-8 alone, list_offset for the three problems tied to a
  // position in the data.
  switch (f.list_problem) {
    case ListProblem::kReservedType:
      return L"保留的类型";
    case ListProblem::kInvalidUtf8:
      return L"无效的UTF8字符:" + Number(f.list_byte);
    case ListProblem::kTruncated:
      return L"MessagePack数据不完整:读取偏移" + Number(f.list_offset) + L"处的元素时数据不足";
    case ListProblem::kTooManyElements:
      return L"MessagePack元素超过1000000个:偏移" + Number(f.list_offset);
    case ListProblem::kTooDeep:
      return L"MessagePack嵌套层数超过512:偏移" + Number(f.list_offset);
    case ListProblem::kOutOfMemory:
      return L"Out of memory";
    case ListProblem::kNoFiles:
      return L"列表中没有files项";
    case ListProblem::kFilesNotMap:
      return L"列表的files项不是映射";
    case ListProblem::kValueNotText:
      // Here path names the list entry whose value is wrong, not the list itself.
      return L"列表中" + f.path + L"的MD5值不是字符串";
    case ListProblem::kNone:
      break;
  }
  // With kNone the caller's sentence ends after its fixed beginning.
  return {};
}

// "<path>。<the system's text for the error>", the form of every failure
// that has a system error behind it.
std::wstring WithSystemText(const RunFailure& f) {
  // For path "D:\App" and error 5 this gives "D:\App。" and then the system's text for access
  // denied.
  return f.path + L"。" + SystemErrorText(f.system_error);
}

}  // namespace

std::wstring RunFailureText(const RunFailure& f) {
  switch (f.error) {
    case RunError::kDeleteTempList:
      return L"删除" + f.path + L"失败！";
    case RunError::kWorkFolder:
      return L"无法创建目录:" + WithSystemText(f);
    case RunError::kFetch:
      return L"返回错误：" + ToWide(TransferFailureText(f.transfer)) + L" " + f.path;
    case RunError::kLocalFile:
      return L"无法写入文件:" + WithSystemText(f);
    case RunError::kDiskReserve:
      return L"磁盘空间不足，已停止安装:" + f.path;
    case RunError::kTooSlow:
      return L"下载速度过慢，已停止安装:" + f.path;
    case RunError::kTooLarge:
      return L"文件大小超出限制，已停止安装:" + f.path;
    case RunError::kListMissing:
      return L"列表文件下载失败！";
    case RunError::kListUnreadable:
      return L"解析列表文件错误！" + ListProblemText(f);
    case RunError::kListSignature:
      return L"列表文件签名无效！";
    case RunError::kListRollback:
      return L"列表文件早于已安装的版本！";
    case RunError::kUnsafePath:
      return L"文件路径不合法，已停止安装:" + f.path;
    case RunError::kUnpack:
      return L"解压文件失败:" + f.path;
    case RunError::kLibraryMismatch:
      return L"7z.dll 校验失败！";
    case RunError::kDigestMismatch:
      return L"检查MD5失败:" + f.path;
    case RunError::kMove:
      return L"移动文件失败:" + WithSystemText(f);
    case RunError::kMoveRetry:
      return L"失败:" + WithSystemText(f);
    case RunError::kTargetPath:
      return L"目标路径过长，无法安装:" + f.path;
    case RunError::kCancelled:
      // The window closed: nobody is left to read it.
      return {};
    // Leaves the switch for the general text below, as does an error that has no case here. There
    // a non-empty detail wins over system_error: an empty detail with code 5 shows the system's
    // text for 5, and an empty detail with code 0 leaves the bare prefix.
    case RunError::kUnexpected:
      break;
  }
  // What went wrong, in the system's words where a code says it.
  std::wstring text =
      L"安装出错:" + (f.detail.empty() && f.system_error != 0 ? SystemErrorText(f.system_error)
                                                             : f.detail);
  // Detail "x" with path "a.dll" ends the text in "x a.dll"; without a path no trailing blank is
  // left.
  if (!f.path.empty()) text += L" " + f.path;
  return text;
}

}  // namespace varnelo
