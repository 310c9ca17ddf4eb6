#pragma once
#include "ui/app.h"

void SeedViewShadows(AppContext& ctx);
void RefreshStatusView(AppContext& ctx);
void ShowModeUnits(int mode, int language);
// Panel set-up, redraw and release over the panel surface seam.
void SetUpReadingPanel(AppContext& ctx);
void RedrawReadingPanel(AppContext& ctx, const InstrumentStatus& st);
void ReleaseReadingPanel(AppContext& ctx);
