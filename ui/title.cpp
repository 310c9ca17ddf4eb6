#include "ui/title.h"

#include <cstring>

#include "platform/common/strformat.h"
#include "ui/texts.h"

namespace {

// Entry of the model name for a device type, or -1 when the type has none.
int ModelEntry(int32_t deviceType) {
  if (deviceType >= 0 && deviceType <= 6) return 40 + deviceType;
  if (deviceType == 8) return 47;
  if (deviceType == 9) return 64;
  return -1;
}

} // namespace

std::string BuildDeviceTitle(const InstrumentStatus& st) {
  const int lang = st.language;
  std::string title;
  int model = ModelEntry(st.deviceType);
  if (model >= 0) title += GetUiText(model, lang);

  title += GetUiText(48, lang);
  title += StrFormat("%d", static_cast<int>(st.serialNumber));

  title += GetUiText(49, lang);
  title += StrFormat("%02d/%02d/%02d", static_cast<int>(st.madeDate[2]), static_cast<int>(st.madeDate[1]),
                     static_cast<int>(st.madeDate[0]));

  title += GetUiText(50, lang);
  // The parser keeps the firmware text terminated; never read past the field.
  title.append(st.firmwareVersion, strnlen(st.firmwareVersion, sizeof st.firmwareVersion));
  return title;
}
