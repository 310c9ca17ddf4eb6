#include "ui/app.h"

AppContext& TheApp() {
  static AppContext app;
  return app;
}
