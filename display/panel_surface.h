// Drawing surface of the reading panel: GDI on Windows, a recorder in tests.
#pragma once
#include <vector>

#include "display/panel.h"

namespace display {
// nativePanel: the panel's window (an HWND on Windows; tests pass nothing).
void PanelCreate(const PanelGeometry& g, void* nativePanel); // contexts, image, four fonts
void PanelDraw(const std::vector<DrawOp>& ops, int cw, int ch); // into the image, then one copy
void PanelRelease(); // a resource never created is skipped
} // namespace display
