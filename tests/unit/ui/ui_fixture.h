// Shared fixture of the window tests: a fresh application context, the
// in-memory window, and an instrument drive in a temporary folder whose
// command file the tests read back.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "tests/fake/fake_window.h"
#include "tests/unit/test_files.h"
#include "ui/app.h"
#include "ui/refresh.h"
#include "text/texts.h"
#include "ui/window_logic.h"

namespace uitest {

inline std::string Cp(const char* utf8) { return Utf8ToCp1251(utf8); }

class WindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppContext> app = std::make_unique<AppContext>();
  testutil::TempDir drive{"ui"};
  const std::string dir = drive.str();

  void SetUp() override {
    fake::Reset();
    plat::fault::Reset();
    ExchangeLink& l = app->link.link;
    l.driveRoot = dir;
    l.dataPath = dir + "/DATA.TXT";
    l.commandPath = dir + "/ZATA.TXT";
    WireLifecycle(*app);
  }

  void TearDown() override {
    if (app->link.worker.started && !app->link.shutDown) Shutdown(app->link, false);
    plat::SetVolumeOverride(nullptr);
    plat::fault::Reset();
  }

  template <class F>
  void Set(F&& f) {
    app->link.status.Update([&](InstrumentStatus& st) { f(st); });
  }
  InstrumentStatus Status() const { return app->link.status.Snapshot(); }

  // The window as the set-up leaves it after connecting: seeded, panel made,
  // first refresh done.
  void FirstRefresh() {
    SeedViewShadows(*app);
    SetUpReadingPanel(*app);
    RefreshStatusView(*app);
  }

  // The command text of the last block written to ZATA.TXT (its own CR
  // removed); "" when the file does not exist.
  std::string LastCommand() const {
    bool exists = false;
    const std::string block = testutil::ReadFile(dir + "/ZATA.TXT", &exists);
    if (!exists) return "";
    EXPECT_EQ(block.size(), 512u);
    EXPECT_EQ(block.compare(0, 12, "COMMANDLINE:"), 0);
    std::string text = block.substr(12, block.find('\0', 12) - 12);
    EXPECT_FALSE(text.empty());
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  }
  long CommandWrites() const { return plat::fault::Calls(plat::fault::Call::OpenFile); }
};

} // namespace uitest
