/*
 * Implements a window class whose windows draw a raised edge and hand their children's messages to
 * their own parent. CreatePanel registers the class, then creates the window.
 */
#include "installer/panel_control.h"

#include "platform/window_class.h"

namespace varnelo {

namespace {

constexpr wchar_t kPanelClass[] = L"VarneloPanel";

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      // Controls send these to their direct parent, which is the panel. The result must go back
      // too: for the WM_CTLCOLOR messages it is the brush the control paints with.
      return ::SendMessageW(::GetParent(hwnd), msg, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT rc;
      ::GetClientRect(hwnd, &rc);
      ::DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void RegisterPanelClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PanelProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // Windows takes a system colour as a class brush in the form of its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kPanelClass;
  // A class that would not register shows as the window's creation failing,
  // which the caller handles.
  static_cast<void>(RegisterWindowClassOnce(wc));
}

}  // namespace

HWND CreatePanel(HWND parent, int id) {
  RegisterPanelClass();
  // WS_EX_CONTROLPARENT lets Tab navigation reach the controls inside the panel. The size is zero
  // until the caller places it.
  return ::CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace varnelo
