// Zolmar.exe: the sample product's program. One window that shows the
// version it was built with; closing the window ends the program.
#include <windows.h>

#include <string>

#include "tools/zolmar/zolmar.h"
#include "zolmar_version.h"

namespace {

constexpr int kClientWidth = 360;
constexpr int kClientHeight = 120;

// Set before the window is created, since WM_CREATE reads it, and deleted after the message loop.
// Null leaves the label its default font.
HFONT g_font = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      const std::wstring text = std::wstring(L"Zolmar ") + ZOLMAR_VERSION_TEXT;
      // For a child window the menu argument carries the control's identifier, by which WM_SIZE
      // finds the label again.
      HWND label = ::CreateWindowExW(
          0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 0,
          kClientWidth, kClientHeight, window,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(zolmar::kVersionControlId)),
          create->hInstance, nullptr);
      // Returning -1 makes the system destroy the window, so CreateWindowExW in wWinMain gives
      // null and the program exits with 1.
      if (label == nullptr) return -1;
      if (g_font != nullptr)
        ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
      return 0;
    }
    case WM_SIZE: {
      HWND label = ::GetDlgItem(window, zolmar::kVersionControlId);
      // For WM_SIZE lparam packs the new client width in its low word and the height in its high
      // word, so the label always fills the window.
      if (label != nullptr) ::MoveWindow(label, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// The system's message font (the one dialogs use), so Chinese systems show
// their own face; null keeps the control's default.
HFONT CreateMessageFont() {
  NONCLIENTMETRICSW metrics{};
  // The system call checks this size and fails when it is not set.
  metrics.cbSize = sizeof(metrics);
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return nullptr;
  return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command_line*/, int show) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  // A system colour used as a class brush must be given as its index plus one.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = zolmar::kWindowClass;
  if (::RegisterClassExW(&window_class) == 0) return 1;

  g_font = CreateMessageFont();

  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  // The constants size the client area, so the frame is added around it. The left edge turns
  // negative: with borders of 8, -8 to 368 makes a width of 376.
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  HWND window = ::CreateWindowExW(0, zolmar::kWindowClass, zolmar::kWindowTitle, kStyle,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ::ShowWindow(window, show);
  ::UpdateWindow(window);

  MSG message;
  BOOL got;
  // GetMessageW gives 0 for WM_QUIT but -1 on an error, which a plain truth test would take for a
  // message.
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (g_font != nullptr) ::DeleteObject(g_font);
  return got == -1 ? 1 : static_cast<int>(message.wParam);
}
