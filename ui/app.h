// The process-wide state, in one place, handed down by reference.
#pragma once
#include <string>

#include "diary/store.h"
#include "display/evaluate.h"
#include "display/panel.h"
#include "link/poll.h"

struct ViewState {
  int32_t shadowLanguage = 0;
  int32_t shadowClockHour = 0, shadowClockMinute = 0, shadowClockDay = 0, shadowClockMonth = 0,
          shadowClockYear = 0;
  int32_t shadowDeviceDiaryPeriod = 0, shadowDeviceDiaryCount = 0;
  int32_t shadowMode = 0;
  double shadowScanThreshold = 0, shadowGammaThreshold = 0, shadowDoseThreshold = 0,
         shadowAlphaThreshold = 0, shadowBetaThreshold = 0;
  int forceRedraw = 0;
  int backgroundShown = 0;
  int clockEditing = 0;
  int thresholdEditing = 0;
  bool windowExpanded = false;
  std::string thresholdTextAtFocus; // what 1999 showed when its edit began
};

struct AppContext {
  AppContext(); // ties the diary store to the instrument's record and the window
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  LinkContext link; // ExchangeLink, LinkFlags, InstrumentStatus, poll worker
  AlarmState alarm;
  ReadingDisplay reading;
  PanelGeometry panel;
  bool panelReady = false;
  PanelShadows panelShadows;
  ViewState view;
  std::string deviceTitle; // windows-1251, UI thread only
  DiaryState diary;
};

// The single instance of the program (tests make their own).
AppContext& TheApp();
