/*
 * Shows a picture from the program's resources, centred in a child window. The window procedure
 * keeps a PictureState per window and renders at paint time: RenderPicture decodes and scales the
 * resource through WIC into a bitmap, which later paints reuse until WM_SIZE drops it. COM must be
 * initialised on the window's thread, since the WIC factory is created there.
 */
#include "installer/picture_control.h"

#include "platform/window_class.h"

#include <wincodec.h>

#include <algorithm>
#include <memory>

#include "platform/com_ptr.h"
#include "platform/unique_handle.h"

namespace varnelo {

namespace {

constexpr wchar_t kPictureClass[] = L"VarneloPicture";

// One per window, reached through GWLP_USERDATA.
struct PictureState {
  int resource_id = 0;
  UniqueBitmap bitmap;  // scaled to the current box; empty until painted
  SIZE bitmap_size{};
};

// Decodes the JPEG and scales it into `box` with its proportions kept.
UniqueBitmap RenderPicture(int resource_id, SIZE box, SIZE* out_size) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(resource_id), MAKEINTRESOURCEW(10));
  // A box without area, as when the control is created with zero size, gives no bitmap, and this
  // also keeps the scale below above zero.
  if (found == nullptr || box.cx <= 0 || box.cy <= 0) return {};
  const DWORD size = ::SizeofResource(module, found);
  HGLOBAL loaded = ::LoadResource(module, found);
  // Points into the loaded module, so there is nothing to free, and the WIC stream can read the
  // bytes in place.
  auto* bytes = static_cast<BYTE*>(::LockResource(loaded));
  if (bytes == nullptr) return {};

  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICBitmapScaler> scaler;
  ComPtr<IWICFormatConverter> converter;
  // Each step uses the object made by the one before; the chain stops at the first failure, so no
  // empty pointer is used.
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Put()))) ||
      FAILED(factory->CreateStream(stream.Put())) ||
      FAILED(stream->InitializeFromMemory(bytes, size)) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.Put())) ||
      FAILED(decoder->GetFrame(0, frame.Put()))) {
    return {};
  }
  UINT width = 0, height = 0;
  frame->GetSize(&width, &height);
  if (width == 0 || height == 0) return {};
  // Fit into the box: the limiting side fills it, the other keeps the ratio.
  const double scale =
      std::min(static_cast<double>(box.cx) / width, static_cast<double>(box.cy) / height);
  // A 200 x 400 picture in a 49 x 90 box gets the scale min(0.245, 0.225) = 0.225 and becomes 45 x
  // 90. The floor of 1 keeps a very thin picture from vanishing.
  const UINT w = std::max(1u, static_cast<UINT>(width * scale + 0.5));
  const UINT h = std::max(1u, static_cast<UINT>(height * scale + 0.5));
  // These objects only describe the work; pixels are computed when CopyPixels pulls them through
  // converter, scaler and frame. The format must match the 32-bit bitmap made below.
  if (FAILED(factory->CreateBitmapScaler(scaler.Put())) ||
      FAILED(scaler->Initialize(frame.get(), w, h, WICBitmapInterpolationModeFant)) ||
      FAILED(factory->CreateFormatConverter(converter.Put())) ||
      FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
    return {};
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  // A negative height makes the rows run from the top down, the order in which WIC delivers them;
  // a positive one would show the picture upside down.
  info.bmiHeader.biHeight = -static_cast<LONG>(h);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  UniqueBitmap bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!bitmap) return {};
  // At 4 bytes a pixel each row is already a multiple of 4, so the stride is w * 4 without
  // padding.
  if (FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(pixels)))) {
    return {};
  }
  *out_size = {static_cast<LONG>(w), static_cast<LONG>(h)};
  return bitmap;
}

LRESULT CALLBACK PictureProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that come before WM_NCCREATE or after WM_NCDESTROY, hence the checks below.
  auto* state = reinterpret_cast<PictureState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto created = std::make_unique<PictureState>();
      created->resource_id = static_cast<int>(reinterpret_cast<INT_PTR>(cs->lpCreateParams));
      // The window owns its state from here until WM_NCDESTROY.
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created.release()));
      // Goes on to DefWindowProcW, whose result lets the creation continue; returning 0 here would
      // end it.
      break;
    }
    case WM_SIZE:
      // Drawn again at the new size when next painted.
      if (state != nullptr) state->bitmap.reset();
      ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased; WM_PAINT fills the whole client area itself, which avoids
      // flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT rc;
      ::GetClientRect(hwnd, &rc);
      ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_BTNFACE));
      // Rendered on the first paint after creation or a size change. If that fails the bitmap
      // stays empty, the plain background shows, and the next paint tries again.
      if (state != nullptr && !state->bitmap) {
        state->bitmap =
            RenderPicture(state->resource_id, {rc.right, rc.bottom}, &state->bitmap_size);
      }
      if (state != nullptr && state->bitmap) {
        HDC memory = ::CreateCompatibleDC(dc);
        // The old object is selected back before the DC is deleted, so that the bitmap is free of
        // any DC when it is later reset.
        HGDIOBJ old = ::SelectObject(memory, state->bitmap.get());
        // In a box 49 wide, a picture 45 wide starts at x = 2.
        const int x = (rc.right - state->bitmap_size.cx) / 2;
        const int y = (rc.bottom - state->bitmap_size.cy) / 2;
        ::BitBlt(dc, x, y, state->bitmap_size.cx, state->bitmap_size.cy, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
      }
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      if (state != nullptr) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // Taken back only after the window's pointer is cleared, so a later message cannot reach
        // freed state.
        const std::unique_ptr<PictureState> owned(state);  // goes with its bitmap
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

HWND CreatePictureControl(HWND parent, int id, int resource_id) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PictureProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kPictureClass;
  // A class that would not register shows as the window's creation failing,
  // which the caller handles.
  static_cast<void>(RegisterWindowClassOnce(wc));
  // The resource id travels as the creation parameter, a number in a pointer's place, and
  // WM_NCCREATE turns it back.
  return ::CreateWindowExW(0, kPictureClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr),
                           reinterpret_cast<void*>(static_cast<INT_PTR>(resource_id)));
}

}  // namespace varnelo
