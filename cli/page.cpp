/*
 * Builds the live page as one string from three parts: an HTML head with its style, a JSON object
 * of texts, and the script that uses them. StationPage fills in the language and title and joins
 * the parts; the order matters, because the head ends in the middle of a JavaScript assignment
 * that the JSON completes. Both languages are sent along, so a card can follow its instrument's
 * language without a reload. The readings are not in the page: the script fetches them once it
 * runs in the browser.
 */
#include "cli/page.h"

#include <nlohmann/json.hpp>

#include "display/panel.h"
#include "platform/strformat.h"
#include "text/texts.h"

namespace cli {
namespace {

// JSON that may stand inside a <script> element: no "<" can close it.
std::string ScriptJson(const nlohmann::json& j) {
  // The arguments ask for compact output with non-ASCII letters left as UTF-8. The replace handler
  // puts U+FFFD in place of invalid UTF-8, where the default handler would throw and no page would
  // be built.
  const std::string raw = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (char c : raw) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

// The keys are the names the script reads, as in t.since or TEXTS.page.none, so a key renamed here
// must be renamed in kPageScript too. Language 0 is Russian and 1 English.
nlohmann::json Texts(int language) {
  nlohmann::json t;
  t["title"] = CliTextUtf8(CliText::PageTitle, language);
  t["none"] = CliTextUtf8(CliText::PageNoInstrument, language);
  t["since"] = CliTextUtf8(CliText::PageNoNewReadingSince, language);
  t["alarm"] = CliTextUtf8(CliText::PageAlarm, language);
  t["dose"] = CliTextUtf8(CliText::PageDose, language);
  t["time"] = CliTextUtf8(CliText::PageMeasureTime, language);
  t["threshold"] = CliTextUtf8(CliText::PageThreshold, language);
  t["hours"] = CliTextUtf8(CliText::PageLastHours, language);
  t["serial"] = CliTextUtf8(CliText::PageSerial, language);
  return t;
}

// Two digits for each channel, zero-padded: 255, 127, 0 gives "#ff7f00".
std::string Hex(Rgb c) { return StrFormat("#%02x%02x%02x", c.r, c.g, c.b); }

// Everything the page shows is put in with textContent, never as markup.
constexpr const char* kPageHead = R"(<!DOCTYPE html>
<html lang="LANG"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TITLE</title>
<style>
body{font-family:sans-serif;margin:0;padding:8px;background:#eee;color:#000}
#cards{display:flex;flex-wrap:wrap;gap:8px}
.card{background:#fff;border:1px solid #999;border-radius:6px;padding:10px;flex:1 1 320px;max-width:100%;box-sizing:border-box}
.card.alarm{background:#f00;color:#fff}
.card.down{opacity:.75}
.name{font-size:14px;font-weight:bold}
.mode{font-size:20px;margin-top:4px}
.row{display:flex;align-items:baseline;gap:10px;flex-wrap:wrap}
.value{font-size:64px;font-weight:bold;line-height:1.1}
.unit{font-size:22px}
.small{font-size:15px}
.bar{height:18px;background:#7f7f7f;border:1px solid #000;margin:8px 0;position:relative}
.fill{height:100%;width:0}
.tick{position:absolute;top:0;height:100%;border-left:1px solid #000;opacity:.4}
.state{font-size:18px;font-weight:bold;min-height:22px}
canvas{width:100%;height:140px;background:#fff;border:1px solid #999;display:block}
.alarm canvas,.alarm .bar{border-color:#fff}
</style></head><body>
<div id="none" class="small"></div>
<div id="cards"></div>
<script>
"use strict";
const TEXTS = )";

// The leading semicolon ends the TEXTS assignment. refresh runs every 500 ms and fetches
// /chart.json first on every 20th run, about every ten seconds. show finds or creates a card by
// serial number, fills it, and removes cards whose serial is no longer in the list. A chart point
// is read as [time in ms, mode, value, alarm]; draw keeps those of the current mode, since values
// of different modes share no scale. The bar's fraction is held within 0 and 1, so 0.374 fills
// 37%.
constexpr const char* kPageScript = R"(;
const cards = {};
let chart = {};
function text(lang) { return TEXTS[lang === "ru" ? "ru" : "en"]; }
function el(parent, tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  parent.appendChild(e);
  return e;
}
function card(serial) {
  if (cards[serial]) return cards[serial];
  const root = el(document.getElementById("cards"), "div", "card");
  root.dataset.serial = serial;
  const c = {root: root};
  c.name = el(root, "div", "name");
  c.mode = el(root, "div", "mode");
  const row = el(root, "div", "row");
  c.value = el(row, "span", "value");
  c.unit = el(row, "span", "unit");
  c.info = el(root, "div", "small");
  c.background = el(root, "div", "small");
  const bar = el(root, "div", "bar");
  c.fill = el(bar, "div", "fill");
  for (let i = 1; i < 10; i++) el(bar, "div", "tick").style.left = (i * 10) + "%";
  c.state = el(root, "div", "state");
  c.dose = el(root, "div", "small");
  c.hours = el(root, "div", "small");
  c.canvas = el(root, "canvas");
  cards[serial] = c;
  return c;
}
function hhmm(ms) {
  const d = new Date(ms);
  return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
}
// The chart spans from its oldest point to now: ten minutes at least, six hours at most.
function draw(c, s) {
  const points = (chart[String(s.device.serial)] || []).filter(p => p[1] === s.mode);
  const cv = c.canvas, w = cv.clientWidth, h = cv.clientHeight;
  cv.width = w; cv.height = h;
  const g = cv.getContext("2d");
  g.clearRect(0, 0, w, h);
  const now = Date.now();
  const oldest = points.length ? points[0][0] : now;
  const span = Math.min(6 * 3600e3, Math.max(600e3, now - oldest));
  let top = s.threshold || 0;
  for (const p of points) top = Math.max(top, p[2]);
  if (!(top > 0)) top = 1;
  top *= 1.15;
  const x = t => (t - (now - span)) / span * w, y = v => h - v / top * h;
  if (s.threshold > 0) {
    g.strokeStyle = "#f00"; g.setLineDash([4, 4]); g.beginPath();
    g.moveTo(0, y(s.threshold)); g.lineTo(w, y(s.threshold)); g.stroke(); g.setLineDash([]);
  }
  g.strokeStyle = "#036"; g.lineWidth = 2; g.beginPath();
  points.forEach((p, i) => { if (i) g.lineTo(x(p[0]), y(p[2])); else g.moveTo(x(p[0]), y(p[2])); });
  g.stroke();
  g.fillStyle = "#036";
  for (const p of points) g.fillRect(x(p[0]) - 1.5, y(p[2]) - 1.5, 3, 3);
  g.fillStyle = "#f00";
  for (const p of points) if (p[3]) g.fillRect(x(p[0]) - 2, y(p[2]) - 2, 4, 4);
  g.fillStyle = "#333"; g.font = "11px sans-serif";
  g.textBaseline = "top"; g.textAlign = "left";
  g.fillText((top).toPrecision(2) + " " + (s.unit || ""), 3, 2);
  g.textBaseline = "bottom";
  g.fillText(hhmm(now - span), 3, h - 2);
  g.textAlign = "right";
  g.fillText(hhmm(now), w - 3, h - 2);
}
function show(list) {
  document.getElementById("none").textContent = list.length ? "" : TEXTS.page.none;
  const seen = {};
  for (const s of list) {
    const t = text(s.language), st = s.station, c = card(String(s.device.serial));
    seen[String(s.device.serial)] = true;
    document.documentElement.lang = s.language;
    c.root.classList.toggle("alarm", !!s.alarm && st.up);
    c.root.classList.toggle("down", !st.up);
    c.name.textContent = s.device.title;
    c.mode.textContent = st.display.mode;
    c.value.textContent = st.display.value;
    c.unit.textContent = st.display.unit;
    c.info.textContent = s.display.info;
    c.background.textContent = st.display.background; // "" where the window draws none
    c.fill.style.width = Math.round(100 * Math.max(0, Math.min(1, s.display.bar))) + "%";
    c.fill.style.background = st.display.barColour;
    c.state.textContent = !st.up ? t.since + " " + s.time.substr(11, 8) : (s.alarm ? t.alarm : "");
    c.dose.textContent = t.dose + ": " + st.display.dose + " \u00b7 " + t.time + ": " + st.display.measureTime;
    c.hours.textContent = t.hours;
    draw(c, s);
  }
  for (const k in cards) if (!seen[k]) { cards[k].root.remove(); delete cards[k]; }
}
let tick = 0;
async function refresh() {
  try {
    if (tick++ % 20 === 0) chart = await (await fetch("/chart.json", {cache: "no-store"})).json();
    const r = await fetch("/status.json", {cache: "no-store"});
    show((await r.json()).instruments);
  } catch (e) {
    // The station restarting: keep what is shown, try again at the next turn.
  }
}
refresh();
// Twice a second: a new block (one per 0.7 s) shows well within a second or two.
setInterval(refresh, 500);
</script></body></html>
)";

} // namespace

std::string BarColour(double fraction) { return Hex(FillColour(fraction)); }

std::string StationPage(const std::vector<InstrumentView>& instruments) {
  // The first instrument decides the language of the page's own texts; with no instrument it is
  // English.
  const int language = instruments.empty() ? 1 : instruments.front().last.language;
  // "ru" and "en" serve the cards, chosen by each instrument's language. "page" serves the message
  // shown when the list is empty, where no instrument can name a language.
  nlohmann::json texts = {{"ru", Texts(0)}, {"en", Texts(1)}, {"page", Texts(language)}};
  std::string head = kPageHead;
  const auto put = [&head](const std::string& key, const std::string& value) {
    // Replaces the first occurrence only, and the search is case-sensitive, so "TITLE" passes over
    // the title tag itself. The key must be present in kPageHead: replace throws std::out_of_range
    // when find returns npos.
    head.replace(head.find(key), key.size(), value);
  };
  put("LANG", language == 0 ? "ru" : "en");
  put("TITLE", CliTextUtf8(CliText::PageTitle, language)); // fixed texts of ours, no markup
  // The placeholders were filled in the head alone, so a text or a piece of script that happens to
  // contain "LANG" or "TITLE" stays as it is.
  return head + ScriptJson(texts) + kPageScript;
}

} // namespace cli
