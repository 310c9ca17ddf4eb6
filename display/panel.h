// The reading panel: geometry, change test and the list of drawing steps.
// Platform-free; display/win32 turns the list into GDI calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "display/evaluate.h"
#include "link/status.h"

struct PanelGeometry {
  int W = 0, H = 0, splitX = 0, splitY = 0;
};
PanelGeometry MakePanelGeometry(int width, int height);

enum PanelFont { kValueFont = 0, kTitleFont = 1, kTextFont = 2, kSmallFont = 3 };
int PanelFontHeight(const PanelGeometry& g, PanelFont f);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kGrey{127, 127, 127};
inline constexpr Rgb kGreen{0, 255, 0}, kYellow{255, 255, 0}, kRed{255, 0, 0};

struct PanelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PanelRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

enum TextAlign { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };

struct DrawOp {
  enum Kind { Fill, Text, Line, PenOn, PenOff } kind = Fill;
  PanelRect rect; // Fill, Text
  Rgb colour; // Fill
  std::string text; // Text, windows-1251
  PanelFont font = kTextFont;
  TextAlign align = kAlignLeft;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // Line
};

struct PanelShadows {
  double shadowCountRate = 0, shadowDoseRate = 0, shadowAlphaFlux = 0, shadowBetaFlux = 0;
  double shadowStatError = 0, shadowMeasureTime = 0, shadowDose = 0;
};

struct PanelFrame {
  bool drawn = false; // false: the change test found nothing new
  std::string timeText; // for control 1035 (set when drawn)
  std::vector<DrawOp> ops; // in drawing order
};

// One redraw: change test, evaluation, time text and the draw list for a
// client area of cw x ch (W, H and the splits keep their set-up values).
PanelFrame RedrawReadingPanelFrame(const InstrumentStatus& st, const PanelGeometry& g, int cw,
                                   int ch, int forceRedraw, int backgroundShown,
                                   PanelShadows& shadows, ReadingDisplay& reading,
                                   AlarmState& alarm);

// The text beside the reading (windows-1251): the statistical error, or the
// measurement time in Dose.
std::string PanelInfoText(const InstrumentStatus& st);

// The bar and its fill only (steps h to k), for tests and the scale.
std::string FormatMeasureTime(double seconds); // "%02u:%02u:%02u", capped at 09:59:59
Rgb FillColour(double fraction);
int FillWidth(const PanelGeometry& g, double fraction);
