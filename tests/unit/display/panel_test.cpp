// The reading panel's geometry, draw list and change test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/panel.h"
#include "link/mode.h"
#include "text/texts.h"

namespace {

// Holds what lasts from one redraw to the next: the shadows of the values last drawn, the texts
// and the alarm state. Repeated Draw calls on one PanelRun act as successive updates of one panel;
// a new PanelRun starts without history.
struct PanelRun {
  PanelShadows shadows;
  ReadingDisplay reading;
  AlarmState alarm;
  // By default the redraw is forced and the background line shown, so tests of the draw list need
  // not set up shadows. Tests of the change check pass force 0.
  PanelFrame Draw(const InstrumentStatus& st, const PanelGeometry& g, int force = 1,
                  int background = 1) {
    return RedrawReadingPanelFrame(st, g, g.W, g.H, force, background, shadows, reading, alarm);
  }
};

InstrumentStatus AlphaAt(double flux, double threshold) {
  InstrumentStatus st;
  st.language = 1;
  st.mode = ModeCode(Mode::Alpha);
  st.alphaFlux = flux;
  st.alphaThreshold = threshold;
  // Appears in the info row as "Disp.= 12%" and takes part in the change check for Alpha.
  st.statError = 12;
  return st;
}

// Matches the whole text and the font, which tells the small raised "2" of the unit from other
// texts. The pointer leads into f.ops, so it must not be used after the frame is reassigned.
const DrawOp* FindText(const PanelFrame& f, const std::string& text, PanelFont font) {
  for (const DrawOp& op : f.ops)
    if (op.kind == DrawOp::Text && op.text == text && op.font == font) return &op;
  return nullptr;
}

int CountKind(const PanelFrame& f, DrawOp::Kind k) {
  int n = 0;
  for (const DrawOp& op : f.ops) n += op.kind == k;
  return n;
}

TEST(PanelGeometry, FiveHundredByOneFiftyFonts) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  // The splits lie at two thirds of each side in whole pixels: 500 * 2 / 3 = 333 and 150 * 2 / 3 =
  // 100. The value font fills the whole height above the lower split.
  EXPECT_EQ(g.splitX, 333);
  EXPECT_EQ(g.splitY, 100);
  EXPECT_EQ(PanelFontHeight(g, kValueFont), 100);
  EXPECT_EQ(PanelFontHeight(g, kTitleFont), 37);
  EXPECT_EQ(PanelFontHeight(g, kTextFont), 25);
  EXPECT_EQ(PanelFontHeight(g, kSmallFont), 18);
}

// DrawText clips a text to its rectangle: one shorter than the font cuts the
// descenders off (the legs of the title's "Д"). Every mode, several sizes.
TEST(PanelDrawList, EveryTextIsAsTallAsItsFont) {
  // The odd size, 501 x 151, is there for rounding: a row and its font may be cut to whole pixels
  // differently.
  for (const auto& size :
       {std::pair{500, 150}, std::pair{654, 196}, std::pair{800, 240}, std::pair{501, 151}}) {
    const PanelGeometry g = MakePanelGeometry(size.first, size.second);
    for (int mode : {ModeCode(Mode::Gamma), ModeCode(Mode::Dose), ModeCode(Mode::Alpha),
                     ModeCode(Mode::Beta), ModeCode(Mode::Scan)}) {
      SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) + " mode " +
                   std::to_string(mode));
      PanelRun run;
      InstrumentStatus st = AlphaAt(0.6, 1.0);
      // Russian titles are the ones with descending legs, so language 0 is the one at risk of
      // clipping.
      st.language = 0;
      st.mode = mode;
      const PanelFrame f = run.Draw(st, g);
      int texts = 0;
      for (const DrawOp& op : f.ops) {
        if (op.kind != DrawOp::Text) continue;
        ++texts;
        EXPECT_GE(op.rect.bottom - op.rect.top, PanelFontHeight(g, op.font))
            << "\"" << op.text << "\"";
      }
      // Without this, a frame holding no texts would pass, since the loop would have nothing to
      // check. The scale's labels alone number eleven.
      EXPECT_GT(texts, 10);
    }
  }
}

// Every step of the list in order, for an Alpha reading with the background
// line shown, on the 500 x 150 panel.
TEST(PanelDrawList, FiveHundredByOneFiftyEveryStep) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  PanelRun run;
  const PanelFrame f = run.Draw(AlphaAt(0.6, 1.0), g);
  ASSERT_TRUE(f.drawn);
  // Ground and six texts make 7, then the bar frame, PenOn, 101 ticks with 11 labels (112), the
  // "%", PenOff and the fill: 124 steps, the last at index 123.
  ASSERT_EQ(f.ops.size(), 7u + 1u + 1u + 112u + 1u + 1u + 1u);

  struct Step {
    size_t index;
    DrawOp::Kind kind;
    PanelRect rect;
    PanelFont font;
    TextAlign align;
  };
  // Order matters because later steps paint over earlier ones. The ground comes first or it would
  // wipe out the rest, and the title lies over the corner of the value's rectangle. The last fill
  // starts one pixel inside the frame: the inner width is 399, 399 * 0.6 = 239.4 is cut to 239,
  // and 51 + 239 = 290.
  const Step steps[] = {
      {0, DrawOp::Fill, {0, 0, 500, 150}, kTextFont, kAlignLeft}, // white ground
      {1, DrawOp::Text, {0, 0, 308, 100}, kValueFont, kAlignRight}, // value
      {2, DrawOp::Text, {333, 0, 500, 33}, kTextFont, kAlignLeft}, // info
      {3, DrawOp::Text, {0, 0, 167, 37}, kTitleFont, kAlignLeft}, // title, as tall as its font
      {4, DrawOp::Text, {333, 33, 500, 66}, kTextFont, kAlignLeft}, // unit
      {5, DrawOp::Text, {427, 30, 500, 66}, kSmallFont, kAlignLeft}, // raised 2
      {6, DrawOp::Text, {333, 66, 500, 99}, kTextFont, kAlignLeft}, // background
      {7, DrawOp::Fill, {50, 100, 451, 107}, kTextFont, kAlignLeft}, // bar frame
      {10, DrawOp::Text, {22, 127, 82, 150}, kSmallFont, kAlignCentre}, // label 0
      {120, DrawOp::Text, {410, 127, 460, 150}, kSmallFont, kAlignCentre}, // label 100
      {121, DrawOp::Text, {444, 127, 474, 150}, kSmallFont, kAlignCentre}, // "%"
      {123, DrawOp::Fill, {51, 101, 290, 106}, kTextFont, kAlignLeft}, // fill at 0.6
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.index);
    const DrawOp& op = f.ops[s.index];
    EXPECT_EQ(op.kind, s.kind);
    EXPECT_EQ(op.rect, s.rect);
    // Font and alignment mean something for texts only; the Fill rows above carry fillers for
    // them.
    if (s.kind == DrawOp::Text) {
      EXPECT_EQ(op.font, s.font);
      EXPECT_EQ(op.align, s.align);
    }
  }
  EXPECT_EQ(f.ops[0].colour, kWhite);
  EXPECT_EQ(f.ops[7].colour, kGrey);
  EXPECT_EQ(f.ops[123].colour, kYellow);
  // Compared with the run's own reading because Draw evaluates first and then puts those very
  // texts into the list.
  EXPECT_EQ(f.ops[1].text, run.reading.valueText);
  EXPECT_EQ(f.ops[2].text, "Disp.= 12%");
  EXPECT_EQ(f.ops[3].text, "Alpha");
  EXPECT_EQ(f.ops[4].text, run.reading.unitText);
  EXPECT_EQ(f.ops[5].text, "2");
  EXPECT_EQ(f.ops[6].text, run.reading.backgroundText);
  EXPECT_EQ(f.ops[8].kind, DrawOp::PenOn);
  EXPECT_EQ(f.ops[122].kind, DrawOp::PenOff);
  EXPECT_EQ(f.ops[10].text, "0");
  EXPECT_EQ(f.ops[120].text, "100");
  EXPECT_EQ(f.ops[121].text, "%");

  // Ticks every 4 px from x 50, 20/15/10 long, each multiple of 10 followed by its label.
  size_t at = 9;
  for (int i = 0; i <= 100; ++i) {
    SCOPED_TRACE(i);
    const DrawOp& line = f.ops[at++];
    ASSERT_EQ(line.kind, DrawOp::Line);
    const int x = 50 + 4 * i;
    const int len = i % 10 == 0 ? 20 : i % 5 == 0 ? 15 : 10;
    EXPECT_EQ(line.x0, x);
    EXPECT_EQ(line.x1, x);
    EXPECT_EQ(line.y0, 107);
    EXPECT_EQ(line.y1, 107 + len);
    if (i % 10 == 0) {
      const DrawOp& label = f.ops[at++];
      ASSERT_EQ(label.kind, DrawOp::Text);
      EXPECT_EQ(label.text, std::to_string(i));
      // The label 100 does not follow the rule. It would lie at 422 to 482 but is placed at 410 to
      // 460, nearer the left and clear of the panel's edge; the step table above checks it.
      if (i < 100) {
        EXPECT_EQ(label.rect, (PanelRect{x - 28, 127, x + 32, 150}));
      }
    }
  }
  // 9 + 101 ticks + 11 labels = 121, the index of the "%", so nothing else stands between the
  // ticks.
  EXPECT_EQ(at, 121u);
}

TEST(PanelDrawList, FillWidthsAndColours) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  // The width is the fraction of the 399 inner pixels, cut down: 0.5 gives 199.5 and so 199. Close
  // to 1 the bar jumps to full, as 0.995 would otherwise give 397. Green reaches up to and
  // including 0.5, yellow up to and including 0.75, and red lies above.
  struct Case {
    double f;
    int width;
    Rgb colour;
  } cases[] = {
      {0.0, 0, kGreen},  {0.5, 199, kGreen}, {0.6, 239, kYellow}, {0.75, 299, kYellow},
      {0.76, 303, kRed}, {0.99, 395, kRed},  {0.995, 399, kRed},  {1.0, 399, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(FillWidth(g, c.f), c.width);
    EXPECT_EQ(FillColour(c.f), c.colour);
  }
}

// The fill drawn at the threshold: a full red bar from the evaluation's fraction.
TEST(PanelDrawList, ValueAboveThresholdFillsWholeInnerAreaRed) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  PanelRun run;
  // 3.0 against 1.0 is held at a fraction of 1, so the fill runs over all 399 inner pixels, from
  // 51 to 450.
  const PanelFrame f = run.Draw(AlphaAt(3.0, 1.0), g);
  const DrawOp& fill = f.ops.back();
  EXPECT_EQ(fill.rect, (PanelRect{51, 101, 450, 106}));
  EXPECT_EQ(fill.colour, kRed);
  EXPECT_EQ(run.alarm.alarmActive.load(), 1);
}

TEST(PanelDrawList, NarrowPanelsCollapseTheScale) {
  {
    // One pixel too narrow for a scale of 100 pixels. The bar shrinks to the middle of the panel,
    // and all ticks fall on that one column.
    const PanelGeometry g = MakePanelGeometry(106, 150);
    PanelRun run;
    const PanelFrame f = run.Draw(AlphaAt(3.0, 1.0), g);
    const int mid = 53;
    EXPECT_EQ(f.ops[7].rect, (PanelRect{mid, 100, mid + 1, 107})); // one-pixel frame
    for (const DrawOp& op : f.ops) {
      if (op.kind == DrawOp::Line) {
        EXPECT_EQ(op.x0, mid);
      }
    }
    const DrawOp* pct = FindText(f, "%", kSmallFont);
    ASSERT_NE(pct, nullptr);
    EXPECT_EQ(pct->rect.left, mid - 10);
    const DrawOp* zero = FindText(f, "0", kSmallFont);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->rect.left, mid - 28);
    const DrawOp& fill = f.ops.back();
    // The fill step is still in the list, but its rectangle is empty or turned round, so it covers
    // no pixel.
    EXPECT_LE(fill.rect.right, fill.rect.left); // nothing visible
  }
  {
    // The narrowest panel that still has a scale: 100 pixels, one per tick, where the 500-pixel
    // panel has four.
    const PanelGeometry g = MakePanelGeometry(107, 150);
    PanelRun run;
    const PanelFrame f = run.Draw(AlphaAt(3.0, 1.0), g);
    EXPECT_EQ(f.ops[7].rect, (PanelRect{3, 100, 104, 107})); // barLen 100
    EXPECT_EQ(f.ops.back().rect, (PanelRect{4, 101, 103, 106}));
  }
}

TEST(PanelDrawList, RowsByMode) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  const PanelRect infoRow{333, 0, 500, 33}, backgroundRow{333, 66, 500, 99};
  // Looks for any text in the row's rectangle, whatever it says, so an unexpected text in a row
  // that should be empty is caught as well.
  auto hasRect = [](const PanelFrame& f, PanelRect r) {
    for (const DrawOp& op : f.ops)
      if (op.kind == DrawOp::Text && op.rect == r) return true;
    return false;
  };

  InstrumentStatus scan;
  scan.language = 1;
  scan.mode = ModeCode(Mode::Scan);
  scan.countRate = 37;
  scan.scanThreshold = 100;
  PanelRun a;
  PanelFrame f = a.Draw(scan, g);
  EXPECT_FALSE(hasRect(f, infoRow)); // the top-right row stays empty
  EXPECT_TRUE(hasRect(f, backgroundRow));
  EXPECT_NE(FindText(f, "Scan", kTitleFont), nullptr);
  EXPECT_EQ(FindText(f, "2", kSmallFont), nullptr);
  // A forced redraw also stores the value it drew, which is what later unforced calls compare
  // with.
  EXPECT_EQ(a.shadows.shadowCountRate, 37);

  InstrumentStatus dose;
  dose.language = 0;
  dose.mode = ModeCode(Mode::Dose);
  dose.dose = 5;
  // 3725.9 seconds are 1 h, 2 min and 5.9 s; the fraction is dropped, not rounded up to 6.
  dose.measureTime = 3725.9;
  PanelRun b;
  f = b.Draw(dose, g);
  ASSERT_TRUE(hasRect(f, infoRow));
  EXPECT_NE(FindText(f, Utf8ToCp1251("Время = 01:02:05"), kTextFont), nullptr);
  // This run does ask for the background line, so it is the mode alone that keeps it out.
  EXPECT_FALSE(hasRect(f, backgroundRow)); // never in Dose, even while shown
  EXPECT_NE(FindText(f, Utf8ToCp1251("Доза"), kTitleFont), nullptr);
  EXPECT_EQ(f.timeText, "01:02:05");

  PanelRun c;
  f = c.Draw(AlphaAt(1, 2), g, 1, 0);
  EXPECT_TRUE(hasRect(f, infoRow));
  EXPECT_FALSE(hasRect(f, backgroundRow)); // background line not shown
  EXPECT_NE(FindText(f, "2", kSmallFont), nullptr);
}

TEST(PanelChangeTest, UnchangedValuesSkipTheRedraw) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  PanelRun run;
  InstrumentStatus st = AlphaAt(5, 1);
  // Alpha compares the error as well as the flux, and drawing stores only the flux. Both shadows
  // must therefore be seeded for the first call to find nothing changed.
  run.shadows.shadowStatError = st.statError;
  run.shadows.shadowAlphaFlux = st.alphaFlux;
  // A marker no evaluation would produce: if it survives, the skipped redraw did not touch the
  // reading either.
  std::snprintf(run.reading.valueText, kSlot, "%s", "old");

  PanelFrame f = run.Draw(st, g, /*force=*/0);
  EXPECT_FALSE(f.drawn);
  EXPECT_TRUE(f.ops.empty());
  EXPECT_TRUE(f.timeText.empty());
  EXPECT_STREQ(run.reading.valueText, "old"); // no evaluation
  EXPECT_EQ(run.alarm.alarmActive.load(), 0);

  f = run.Draw(st, g, /*force=*/1);
  EXPECT_TRUE(f.drawn);
  EXPECT_EQ(run.alarm.alarmActive.load(), 1);

  // A NaN on both sides still counts as a change.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  st.alphaFlux = nan;
  // NaN is unequal even to itself, so equal-looking sides still differ. As long as the flux stays
  // NaN, every unforced call redraws.
  run.shadows.shadowAlphaFlux = nan;
  EXPECT_TRUE(run.Draw(st, g, 0).drawn);

  // A new value is taken as the shadow; the error's shadow keeps its seed.
  st.alphaFlux = 7;
  EXPECT_TRUE(run.Draw(st, g, 0).drawn);
  EXPECT_EQ(run.shadows.shadowAlphaFlux, 7);
  EXPECT_EQ(run.shadows.shadowStatError, 12);
  // The call before stored 7 as the shadow, so the same status now counts as unchanged.
  EXPECT_FALSE(run.Draw(st, g, 0).drawn);
}

TEST(PanelChangeTest, DoseComparesTimeAndDoseAndWritesNoShadow) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  PanelRun run;
  InstrumentStatus st;
  st.mode = ModeCode(Mode::Dose);
  st.dose = 3;
  st.measureTime = 10;
  st.statError = 99; // not part of the Dose test
  run.shadows.shadowDose = 3;
  run.shadows.shadowMeasureTime = 10;
  EXPECT_FALSE(run.Draw(st, g, 0).drawn);
  st.dose = 4;
  EXPECT_TRUE(run.Draw(st, g, 0).drawn);
  // The shadow stays at 3 after drawing 4, so further unforced calls would redraw each time until
  // the caller updates it.
  EXPECT_EQ(run.shadows.shadowDose, 3);
}

TEST(PanelChangeTest, UnknownModeRedrawsOldTextsOverAnEmptyBar) {
  const PanelGeometry g = MakePanelGeometry(500, 150);
  PanelRun run;
  std::snprintf(run.reading.valueText, kSlot, "%s", "42");
  run.reading.barFraction = 1;
  run.alarm.alarmActive = 1;
  InstrumentStatus st;
  // A mode without a source has no values to compare, so the panel is redrawn even with force 0.
  st.mode = -1;
  st.measureTime = 61;
  PanelFrame f = run.Draw(st, g, 0);
  ASSERT_TRUE(f.drawn);
  EXPECT_EQ(f.timeText, "00:01:01");
  EXPECT_EQ(f.ops[1].text, "42");
  EXPECT_EQ(f.ops[3].kind, DrawOp::Text);
  // The title step is kept with an empty text, so the steps after it stay in their places.
  EXPECT_EQ(f.ops[3].text, ""); // no title for such a mode
  EXPECT_EQ(f.ops.back().kind, DrawOp::PenOff); // no fill after the scale
  // The two are the white ground and the bar frame. The old fraction of 1 is not drawn, although
  // the old value text is.
  EXPECT_EQ(CountKind(f, DrawOp::Fill), 2);
  EXPECT_EQ(run.alarm.alarmActive.load(), 1); // no evaluation
}

TEST(PanelTime, TruncatedAndCapped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Fractions are dropped, and from 36000 seconds on the text stands still at 09:59:59. NaN and
    // negative times give zero. The limits must be applied before any conversion to an integer,
    // because converting NaN or 1e300 is undefined in C++.
    double seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},       {59.99, "00:00:59"}, {3725.9, "01:02:05"},
      {35999.9, "09:59:59"}, {36000, "09:59:59"}, {1e300, "09:59:59"},
      {-5, "00:00:00"},      {nan, "00:00:00"},   {-1e300, "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatMeasureTime(c.seconds), c.text);
  }
}

} // namespace
