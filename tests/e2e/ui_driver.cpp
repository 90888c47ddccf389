/*
 * Starts a program and works its windows from outside by polling for a state, then sending or
 * posting window messages. Window searches go through enumeration callbacks that filter by
 * process, class and text, and the waits repeat those searches through WaitUntil. A DrivenProcess
 * must outlive the steps that use its id or handle, because its destructor ends a program that is
 * still running. ChooseFolder also needs memory inside the driven process, since the tree view
 * messages carry pointers. ReadShortcut and SaveScreenshot use COM objects, so they fail on a
 * thread where COM is not initialised.
 */
#include "tests/e2e/ui_driver.h"

#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincodec.h>

#include <stdexcept>

#include "platform/com_ptr.h"

namespace varnelo::e2e {

namespace {

// The buffer starts zeroed, so a window that vanished during an enumeration gives an empty name,
// which matches no class asked for.
std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  ::GetClassNameW(hwnd, name, 256);
  return name;
}

// Window enumeration calls back through CALLBACK (__stdcall on i686), which a
// lambda's conversion to a function pointer does not give: named functions.

struct TopWindowSearch {
  DWORD pid;
  // Points at the caller's strings; this holds because EnumWindows makes its callbacks before it
  // returns.
  const std::wstring* class_name;
  const std::wstring* caption;
  std::vector<HWND> found;
};

// Returns TRUE on a mismatch and on a match alike, so the enumeration goes on and every fitting
// window is collected.
BOOL CALLBACK CollectTopWindow(HWND hwnd, LPARAM data) {
  auto* s = reinterpret_cast<TopWindowSearch*>(data);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  // The cheap tests come first: TextOf sends a message and can wait seconds on a hung window, so
  // windows of other processes must be dropped before it.
  if (pid != s->pid || !::IsWindowVisible(hwnd)) return TRUE;
  if (!s->class_name->empty() && ClassOf(hwnd) != *s->class_name) return TRUE;
  if (!s->caption->empty() && TextOf(hwnd) != *s->caption) return TRUE;
  s->found.push_back(hwnd);
  return TRUE;
}

struct ControlSearch {
  const std::wstring* class_name;
  const std::wstring* text;
  HWND found;
};

// Class names are compared without regard to case, as Windows itself treats them, while the text
// must match exactly, including any "&" mnemonic mark.
BOOL CALLBACK FindMatchingControl(HWND hwnd, LPARAM data) {
  auto* s = reinterpret_cast<ControlSearch*>(data);
  if (_wcsicmp(ClassOf(hwnd).c_str(), s->class_name->c_str()) != 0) return TRUE;
  if (!s->text->empty() && TextOf(hwnd) != *s->text) return TRUE;
  s->found = hwnd;
  // FALSE ends the enumeration, so the first match is kept; with no match, found stays null.
  return FALSE;
}

// Stops at the first Static child with text and stores it in *data (an HWND).
BOOL CALLBACK FindTextStatic(HWND child, LPARAM data) {
  if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && !TextOf(child).empty()) {
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DrivenProcess DrivenProcess::Launch(const std::wstring& exe, const std::wstring& arguments) {
  // Keeps the trailing backslash: "C:\a\b.exe" gives "C:\a\". Without a backslash, npos + 1 wraps
  // to 0, the folder is empty, and the child inherits the caller's working folder through the null
  // argument below.
  std::wstring folder = exe.substr(0, exe.find_last_of(L'\\') + 1);
  // CreateProcessW may write into its command line, so this has to be a modifiable string of our
  // own.
  std::wstring command = L"\"" + exe + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    throw std::runtime_error("cannot start the program");
  }
  ::CloseHandle(info.hThread);
  DrivenProcess process;
  // The process handle stays open for as long as the object holds it, which also keeps Windows
  // from giving the id to another process.
  process.process_.reset(info.hProcess);
  process.id_ = info.dwProcessId;
  return process;
}

DrivenProcess::~DrivenProcess() {
  // A zero wait only asks for the state: WAIT_TIMEOUT means still running. The null test covers an
  // object that never launched anything.
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) Kill();
}

std::optional<DWORD> DrivenProcess::WaitForExit(DWORD timeout_ms) const {
  // A wait that fails gives nullopt too, just like a timeout.
  if (::WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.get(), &code);
  return code;
}

// TerminateProcess returns before the process is gone, hence the wait of up to 5 seconds. The
// killed program reports exit code 1.
void DrivenProcess::Kill() const {
  ::TerminateProcess(process_.get(), 1);
  ::WaitForSingleObject(process_.get(), 5000);
}

std::vector<HWND> TopWindows(DWORD process_id, const std::wstring& class_name,
                             const std::wstring& caption) {
  TopWindowSearch search{process_id, &class_name, &caption, {}};
  ::EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForTopWindow(DWORD process_id, const std::wstring& class_name, const std::wstring& caption,
                      DWORD timeout_ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        const auto windows = TopWindows(process_id, class_name, caption);
        // Takes the first window enumerated if several fit.
        if (!windows.empty()) found = windows.front();
        return found != nullptr;
      },
      timeout_ms);
  return found;
}

// EnumChildWindows also descends into children of children, so nested controls are found. Returns
// nullptr if none fits.
HWND FindControl(HWND parent, const std::wstring& class_name, const std::wstring& text) {
  ControlSearch search{&class_name, &text, nullptr};
  ::EnumChildWindows(parent, FindMatchingControl, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Returns at most 1023 characters. A window that hangs or does not answer within 5 seconds leaves
// the buffer empty, so callers see that as no text.
std::wstring TextOf(HWND hwnd) {
  // WM_GETTEXT crosses processes with its buffer marshalled.
  wchar_t buffer[1024] = {};
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                        5000, nullptr);
  return buffer;
}

// Treats the RECT as two POINTs, its corners, and maps both from screen coordinates. With the
// client origin of top at (100, 200), a control at screen (110, 220) gets left 10 and top 20.
RECT ClientRectIn(HWND control, HWND top) {
  RECT rc{};
  ::GetWindowRect(control, &rc);
  ::MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

void Press(HWND button) { ::PostMessageW(button, BM_CLICK, 0, 0); }

std::optional<MessageBoxSeen> WaitForMessageBox(DWORD process_id, DWORD timeout_ms) {
  std::optional<MessageBoxSeen> seen;
  // WaitUntil tests before it looks at the clock, so a timeout of 0 still makes one search.
  WaitUntil(
      [&] {
        // #32770 is the class of dialogs in general, not just message boxes, so the contents have
        // to decide.
        for (HWND box : TopWindows(process_id, L"#32770")) {
          // A message box holds its text in a Static child; the folder dialog
          // has a tree view instead.
          if (FindControl(box, L"SysTreeView32") != nullptr) continue;
          HWND text = nullptr;
          ::EnumChildWindows(box, FindTextStatic, reinterpret_cast<LPARAM>(&text));
          // No Static with text, perhaps because the box is still being built: skip it, and the
          // next poll looks again.
          if (text == nullptr) continue;
          seen = MessageBoxSeen{box, TextOf(box), TextOf(text)};
          return true;
        }
        return false;
      },
      timeout_ms);
  return seen;
}

void CloseMessageBox(const MessageBoxSeen& box) {
  ::PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // Gives up silently after 10 seconds; a caller that must know has to check the window itself.
  WaitUntil([&] { return !::IsWindow(box.hwnd); }, 10000);
}

bool ChooseFolder(const DrivenProcess& process, const std::wstring& folder, DWORD timeout_ms) {
  HWND dialog = nullptr;
  if (!WaitUntil(
          [&] {
            for (HWND box : TopWindows(process.id(), L"#32770")) {
              if (FindControl(box, L"SysTreeView32") != nullptr) {
                dialog = box;
                return true;
              }
            }
            return false;
          },
          timeout_ms)) {
    return false;
  }
  // BFFM_SETSELECTIONW and TVM_GETITEMW take pointers, which must be valid in
  // the dialog's process: work in memory allocated there.
  constexpr size_t kTextChars = 260;
  // One block holds three parts in order: the path with its terminator, a TVITEMW, and room for
  // the label. For "C:\Apps" the path takes 8 * 2 = 16 bytes, so the item starts at offset 16.
  const size_t path_bytes = (folder.size() + 1) * sizeof(wchar_t);
  const size_t bytes = path_bytes + sizeof(TVITEMW) + kTextChars * sizeof(wchar_t);
  auto* remote = static_cast<BYTE*>(
      ::VirtualAllocEx(process.handle(), nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (remote == nullptr) return false;
  ::WriteProcessMemory(process.handle(), remote, folder.c_str(), path_bytes, nullptr);
  BYTE* remote_item = remote + path_bytes;
  auto* remote_text = reinterpret_cast<wchar_t*>(remote_item + sizeof(TVITEMW));

  // The tree shows a folder by its last name; a drive as a label holding "C:".
  std::wstring leaf = folder;
  while (leaf.size() > 1 && leaf.back() == L'\\') leaf.pop_back();
  // "D:\Tools\Varnelo\" becomes "Varnelo" and "C:\" becomes "C:". Without a backslash, npos + 1 is
  // 0 and the whole name stays.
  leaf = leaf.substr(leaf.find_last_of(L'\\') + 1);
  HWND tree = FindControl(dialog, L"SysTreeView32");
  // Reads the label of the selected tree item in three steps: copy the request over, let the tree
  // fill the remote text, copy that text back. The request holds pointers in this program's
  // layout, so both processes must have the same bitness.
  auto selected_text = [&]() -> std::wstring {
    const auto item =
        reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (item == nullptr) return {};
    TVITEMW request{};
    request.mask = TVIF_TEXT;
    request.hItem = item;
    // An address in the dialog's process; it must not be dereferenced here.
    request.pszText = remote_text;
    request.cchTextMax = static_cast<int>(kTextChars);
    ::WriteProcessMemory(process.handle(), remote_item, &request, sizeof request, nullptr);
    ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote_item));
    // Zeroed, and the read below stops one character short, so the text is terminated whatever
    // comes back.
    wchar_t text[kTextChars] = {};
    ::ReadProcessMemory(process.handle(), remote_text, text, sizeof text - sizeof(wchar_t),
                        nullptr);
    return text;
  };
  // The dialog fills its tree after it appears: select until it shows.
  const bool selected = WaitUntil(
      [&] {
        ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote));
        ::Sleep(200);
        // A substring test, since a drive's label has more in it than "C:". An empty label, as
        // when nothing is selected yet, does not match, and the selection is sent again.
        return selected_text().find(leaf) != std::wstring::npos;
      },
      timeout_ms);
  if (!selected) {
    ::VirtualFreeEx(process.handle(), remote, 0, MEM_RELEASE);
    return false;
  }
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // The remote block is freed only after this wait, once the dialog has closed or 10 seconds have
  // passed.
  const bool closed = WaitUntil([&] { return !::IsWindow(dialog); }, 10000);
  ::VirtualFreeEx(process.handle(), remote, 0, MEM_RELEASE);
  return closed;
}

std::optional<ShortcutFields> ReadShortcut(const std::wstring& lnk_file) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  // The calls are chained so that each runs only if the one before succeeded; link and file are
  // not used before they are set.
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Put()))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()))) ||
      FAILED(file->Load(lnk_file.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  wchar_t buffer[MAX_PATH] = {};
  ShortcutFields fields;
  link->GetPath(buffer, MAX_PATH, nullptr, 0);
  fields.target = buffer;
  link->GetWorkingDirectory(buffer, MAX_PATH);
  fields.working_directory = buffer;
  link->GetDescription(buffer, MAX_PATH);
  fields.description = buffer;
  return fields;
}

bool SaveScreenshot(HWND window, const std::wstring& png_path) {
  RECT rc{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  if (window != nullptr) ::GetWindowRect(window, &rc);
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  // Checked before any GDI object is created, so this return has nothing to release.
  if (width <= 0 || height <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down: the first row in memory is the top one, the order
  // WritePixels expects.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  // At 4 bytes a pixel, rows need no padding to a 4-byte boundary, so the stride is exactly width
  // * 4: 101 pixels give 404 bytes.
  info.bmiHeader.biBitCount = 32;
  // Will point into memory owned by the bitmap, so the bitmap is deleted only after the PNG is
  // encoded.
  void* pixels = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  // The previous object is put back before the memory DC is deleted, so that the bitmap is no
  // longer selected and can be deleted later.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);

  bool saved = false;
  {
    // The inner scope drops the COM references before the function returns, so the stream does not
    // keep the PNG open for the caller.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // BGR without alpha: the fourth byte of a screen pixel carries no usable opacity and is to be
    // ignored.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    // WIC demands this order: stream before encoder, frame set up before its pixels, and the frame
    // committed before the encoder. The first failure skips the rest and leaves saved false,
    // though a partial file may remain.
    if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IWICImagingFactory,
                                     reinterpret_cast<void**>(factory.Put()))) &&
        SUCCEEDED(factory->CreateStream(stream.Put())) &&
        SUCCEEDED(stream->InitializeFromFilename(png_path.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) &&
        SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(frame.Put(), options.Put())) &&
        SUCCEEDED(frame->Initialize(options.get())) &&
        SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
        SUCCEEDED(frame->SetPixelFormat(&format)) &&
        SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width) * 4,
                                     static_cast<UINT>(width * height * 4),
                                     static_cast<BYTE*>(pixels))) &&
        SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
      saved = true;
    }
  }
  ::DeleteObject(bitmap);
  return saved;
}

}  // namespace varnelo::e2e
