// Reading panel: geometry, change test and the draw list. All arithmetic is
// integer with truncating division, so the list can be checked pixel by pixel.
#include "display/panel.h"

#include <cmath>
#include <cstdio>

#include "link/mode.h"
#include "text/texts.h"

PanelGeometry MakePanelGeometry(int width, int height) {
  PanelGeometry g;
  g.W = width;
  g.H = height;
  g.splitX = 2 * width / 3;
  g.splitY = 2 * height / 3;
  return g;
}

int PanelFontHeight(const PanelGeometry& g, PanelFont f) {
  switch (f) {
    case kValueFont: return 2 * g.H / 3;
    case kTitleFont: return g.H / 4;
    case kTextFont: return g.H / 6;
    case kSmallFont: return g.H / 8;
  }
  return g.H / 6;
}

std::string FormatMeasureTime(double seconds) {
  // Negative and NaN times have no meaning on the clock face; show zero
  // rather than a wrapped unsigned value.
  unsigned s = 0;
  if (seconds >= 35999.0) {
    s = 35999;
  } else if (seconds > 0) {
    s = static_cast<unsigned>(seconds); // truncates toward zero
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

Rgb FillColour(double fraction) {
  if (fraction > 0.99) return kRed;
  if (fraction <= 0.5) return kGreen;
  if (fraction <= 0.75) return kYellow;
  return kRed;
}

namespace {

struct BarGeometry {
  int barLen, barLeft, barBottom, step, innerW;
};

BarGeometry Bar(const PanelGeometry& g) {
  BarGeometry b;
  b.barLen = 100 * ((g.W - g.W / 15) / 100);
  b.barLeft = (g.W - b.barLen) / 2;
  b.barBottom = g.splitY + g.H / 20;
  b.step = (b.barLen + 1) / 100;
  // A panel too narrow for a bar has no inner area (not a negative one).
  b.innerW = b.barLen > 0 ? b.barLen - 1 : 0;
  return b;
}

bool Same(double a, double b) { return a == b; } // NaN on either side: a change

DrawOp FillOp(PanelRect r, Rgb c) {
  DrawOp op;
  op.kind = DrawOp::Fill;
  op.rect = r;
  op.colour = c;
  return op;
}

DrawOp TextOp(PanelRect r, std::string text, PanelFont f, TextAlign a) {
  DrawOp op;
  op.kind = DrawOp::Text;
  op.rect = r;
  op.text = std::move(text);
  op.font = f;
  op.align = a;
  return op;
}

DrawOp LineOp(int x0, int y0, int x1, int y1) {
  DrawOp op;
  op.kind = DrawOp::Line;
  op.x0 = x0;
  op.y0 = y0;
  op.x1 = x1;
  op.y1 = y1;
  return op;
}

double& ValueShadow(PanelShadows& shadows, Mode mode) {
  switch (mode) {
    case Mode::Scan: return shadows.shadowCountRate;
    case Mode::Gamma: return shadows.shadowDoseRate;
    case Mode::Dose: return shadows.shadowDose;
    case Mode::Alpha: return shadows.shadowAlphaFlux;
    case Mode::Beta: return shadows.shadowBetaFlux;
  }
  return shadows.shadowDose; // not reached: every mode has its shadow
}

DrawOp PenOp(DrawOp::Kind k) {
  DrawOp op;
  op.kind = k;
  return op;
}

} // namespace

std::string PanelInfoText(const InstrumentStatus& st) {
  const int lang = st.language;
  if (IsMode(st.mode, Mode::Dose))
    return std::string(GetUiText(kTxtTimePrefix, lang)) + FormatMeasureTime(st.measureTime);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%0.0f%%", GetUiText(kTxtDispPrefix, lang), st.statError);
  std::string infoText = buf;
  // Clamp the printed error to the slot; a huge error would not fit anyway.
  if (infoText.size() > static_cast<size_t>(kSlot - 1)) infoText.resize(kSlot - 1);
  return infoText;
}

int FillWidth(const PanelGeometry& g, double fraction) {
  const BarGeometry b = Bar(g);
  if (fraction > 0.99) return b.innerW;
  if (!(fraction > 0)) return 0; // zero, negative or NaN: nothing to fill
  return static_cast<int>(b.innerW * fraction);
}

PanelFrame RedrawReadingPanelFrame(const InstrumentStatus& st, const PanelGeometry& g, int cw,
                                   int ch, int forceRedraw, int backgroundShown,
                                   PanelShadows& shadows, ReadingDisplay& reading,
                                   AlarmState& alarm) {
  PanelFrame frame;
  const int lang = st.language;
  char buf[64];

  const std::string infoText = PanelInfoText(st);

  std::string modeTitle;
  const ReadingSourceRow src = ReadingSource(st);
  const ModeInfo* mode = FindMode(st.mode);
  const bool knownMode = mode != nullptr;
  if (knownMode) {
    // The mode's reading (src.value) against its shadow, and the error (the
    // measurement time in Dose) against its own.
    double& valueShadow = ValueShadow(shadows, mode->mode);
    const bool dose = mode->mode == Mode::Dose;
    const bool same = (dose ? Same(st.measureTime, shadows.shadowMeasureTime)
                            : Same(st.statError, shadows.shadowStatError)) &&
                      Same(src.value, valueShadow);
    if (!forceRedraw && same) return frame;
    if (!dose) valueShadow = src.value; // Dose writes no shadow
    modeTitle = GetUiText(src.titleEntry, lang);
    EvaluateReading(src.value, src.threshold, st, reading, alarm);
  }
  // An unknown mode has no title and no evaluation of its own: the previous
  // evaluation's texts stay on the panel, over an empty bar.

  frame.drawn = true;
  frame.timeText = FormatMeasureTime(st.measureTime);

  const int W = g.W, H = g.H, splitX = g.splitX, splitY = g.splitY;
  const int R = splitY / 3;
  auto& ops = frame.ops;

  ops.push_back(FillOp({0, 0, cw, ch}, kWhite)); // a
  ops.push_back(
      TextOp({0, 0, splitX - W / 20, splitY}, reading.valueText, kValueFont, kAlignRight)); // b
  if (!IsMode(st.mode, Mode::Scan))
    ops.push_back(TextOp({splitX, 0, W, R}, infoText, kTextFont, kAlignLeft)); // c
  // The title's font is taller than a row, and nothing else is drawn in its
  // corner: its rectangle is as tall as the font, so descenders are not cut.
  ops.push_back(TextOp({0, 0, W - splitX, PanelFontHeight(g, kTitleFont)}, modeTitle, kTitleFont,
                       kAlignLeft)); // d
  ops.push_back(TextOp({splitX, R, W, 2 * R}, reading.unitText, kTextFont, kAlignLeft)); // e
  if (reading.areaUnit == 1) // f
    ops.push_back(
        TextOp({splitX + 12 * H / 19, R - R / 11, W, 2 * R}, "2", kSmallFont, kAlignLeft));
  if (backgroundShown == 1 && !IsMode(st.mode, Mode::Dose)) // g
    ops.push_back(TextOp({splitX, 2 * R, W, 3 * R}, reading.backgroundText, kTextFont, kAlignLeft));

  const BarGeometry b = Bar(g);
  ops.push_back(FillOp({b.barLeft, splitY, b.barLeft + b.barLen + 1, b.barBottom}, kGrey)); // h

  ops.push_back(PenOp(DrawOp::PenOn)); // i
  for (int i = 0; i <= 100; ++i) {
    const int x = b.barLeft + i * b.step;
    const int len = (i % 10 == 0) ? 20 : (i % 5 == 0) ? 15 : 10;
    ops.push_back(LineOp(x, b.barBottom, x, b.barBottom + len));
    if (i % 10 == 0) {
      std::snprintf(buf, sizeof buf, "%d", i);
      const PanelRect r = (i == 100) ? PanelRect{x - 40, b.barBottom + 20, x + 10, H}
                                     : PanelRect{x - 28, b.barBottom + 20, x + 32, H};
      ops.push_back(TextOp(r, buf, kSmallFont, kAlignCentre));
    }
  }
  const int x101 = b.barLeft + 101 * b.step;
  ops.push_back(
      TextOp({x101 - 10, b.barBottom + 20, x101 + 20, H}, "%", kSmallFont, kAlignCentre)); // j
  ops.push_back(PenOp(DrawOp::PenOff));

  if (knownMode) { // k
    const double f = reading.barFraction;
    const int fillWidth = FillWidth(g, f);
    ops.push_back(FillOp({b.barLeft + 1, splitY + 1, b.barLeft + 1 + fillWidth, b.barBottom - 1},
                         FillColour(f)));
  }
  return frame;
}
