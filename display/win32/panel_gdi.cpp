// The reading panel's GDI side: an off-screen image the size of the panel,
// drawn from the platform-free draw list and copied to the panel in one go.
//
// The panel is a static control and would paint itself blank over whatever
// the dialog drew there, so its window procedure is replaced: the panel's
// own WM_PAINT copies the image back (PaintPanel).
#include <windows.h>

#include "display/panel_surface.h"
#include "platform/win32/wide.h"

namespace {

struct Gdi {
  HWND panel = nullptr;
  HDC windowDc = nullptr; // the panel's own context, kept for the run
  HDC memDc = nullptr;
  HBITMAP image = nullptr;
  HGDIOBJ oldImage = nullptr;
  HFONT fonts[4] = {nullptr, nullptr, nullptr, nullptr};
  HGDIOBJ oldFont = nullptr;
  WNDPROC oldPanelProc = nullptr;
  int width = 0, height = 0;
};
Gdi g;

COLORREF Colour(const Rgb& c) { return RGB(c.r, c.g, c.b); }

void PaintPanel(HWND panel);

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      // the image covers the whole client area
      return 1;
    case WM_PAINT: PaintPanel(hwnd); return 0;
    default: return CallWindowProcW(g.oldPanelProc, hwnd, msg, wParam, lParam);
  }
}

// Copies the off-screen image onto the panel and draws the fixed line.
void PaintPanel(HWND panel) {
  RECT rc;
  GetClientRect(panel, &rc);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(panel, &ps);
  // Static controls draw with their parent's clipping (CS_PARENTDC); keep
  // everything, the fixed line included, inside the panel.
  IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
  if (g.memDc) {
    BitBlt(dc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, g.memDc, 0, 0, SRCCOPY);
  } else {
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // a fixed line with the context's default pen; clipped to the panel
  MoveToEx(dc, 0, 309, nullptr);
  LineTo(dc, 650, 309);
  EndPaint(panel, &ps);
}

} // namespace

namespace display {

void PanelCreate(const PanelGeometry& geo, void* nativePanel) {
  if (g.memDc) return; // set up once per run
  g.panel = static_cast<HWND>(nativePanel);
  if (!g.panel) return;
  g.width = geo.W;
  g.height = geo.H;
  g.windowDc = GetDC(g.panel);
  g.memDc = CreateCompatibleDC(g.windowDc);
  g.image = CreateCompatibleBitmap(g.windowDc, geo.W > 0 ? geo.W : 1, geo.H > 0 ? geo.H : 1);
  g.oldImage = SelectObject(g.memDc, g.image);

  LOGFONTW lf;
  ZeroMemory(&lf, sizeof(lf));
  lf.lfWeight = 700;
  lf.lfCharSet = 204;
  lf.lfOutPrecision = 2;
  lf.lfClipPrecision = 1;
  lf.lfQuality = 0;
  lf.lfPitchAndFamily = 0;
  lstrcpynW(lf.lfFaceName, L"Times New Roman", LF_FACESIZE);
  const PanelFont order[4] = {kValueFont, kTitleFont, kTextFont, kSmallFont};
  for (PanelFont f : order) {
    lf.lfHeight = PanelFontHeight(geo, f); // positive: cell height
    g.fonts[f] = CreateFontIndirectW(&lf);
  }
  g.oldFont = GetCurrentObject(g.memDc, OBJ_FONT);

  // Start white, so a paint before the first redraw shows an empty panel.
  RECT all = {0, 0, geo.W, geo.H};
  FillRect(g.memDc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

  g.oldPanelProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(g.panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelProc)));
}

void PanelDraw(const std::vector<DrawOp>& ops, int cw, int ch) {
  if (!g.memDc) return;
  HDC dc = g.memDc;
  HPEN pen = nullptr;
  HGDIOBJ oldPen = nullptr;
  SetTextColor(dc, RGB(0, 0, 0));
  for (const DrawOp& op : ops) {
    switch (op.kind) {
      case DrawOp::Fill: {
        RECT r = {op.rect.left, op.rect.top, op.rect.right, op.rect.bottom};
        HBRUSH brush = CreateSolidBrush(Colour(op.colour));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        break;
      }
      case DrawOp::Text: {
        int f = op.font;
        if (f >= 0 && f < 4 && g.fonts[f]) SelectObject(dc, g.fonts[f]);
        RECT r = {op.rect.left, op.rect.top, op.rect.right, op.rect.bottom};
        std::wstring w = win::FromCp1251(op.text);
        // top-aligned, clipped; 0 left, 1 centre, 2 right match DT_LEFT,
        // DT_CENTER and DT_RIGHT
        UINT fmt = DT_TOP;
        if (op.align == kAlignCentre)
          fmt |= DT_CENTER;
        else if (op.align == kAlignRight)
          fmt |= DT_RIGHT;
        DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, fmt);
        break;
      }
      case DrawOp::PenOn:
        if (!pen) {
          pen = CreatePen(PS_SOLID, 1, RGB(127, 127, 127));
          oldPen = SelectObject(dc, pen);
        }
        break;
      case DrawOp::Line:
        MoveToEx(dc, op.x0, op.y0, nullptr);
        LineTo(dc, op.x1, op.y1);
        break;
      case DrawOp::PenOff:
        if (pen) {
          SelectObject(dc, oldPen);
          DeleteObject(pen);
          pen = nullptr;
        }
        break;
    }
  }
  if (pen) { // a list that forgot its PenOff must not leak the pen
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
  SelectObject(dc, g.oldFont);
  BitBlt(g.windowDc, 0, 0, cw, ch, dc, 0, 0, SRCCOPY);
}

void PanelRelease() {
  if (g.panel && g.oldPanelProc && IsWindow(g.panel)) {
    SetWindowLongPtrW(g.panel, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g.oldPanelProc));
  }
  g.oldPanelProc = nullptr;
  if (g.memDc) {
    SelectObject(g.memDc, g.oldFont);
    SelectObject(g.memDc, g.oldImage);
  }
  for (HFONT& f : g.fonts) {
    if (f) DeleteObject(f);
    f = nullptr;
  }
  if (g.image) DeleteObject(g.image);
  g.image = nullptr;
  if (g.memDc) DeleteDC(g.memDc);
  g.memDc = nullptr;
  if (g.windowDc && g.panel) ReleaseDC(g.panel, g.windowDc);
  g.windowDc = nullptr;
  g.panel = nullptr;
}

} // namespace display
