#include "text/title.h"

#include "platform/strformat.h"
#include "text/texts.h"

namespace {

// Entry of the model name for a device type, or -1 when the type has none.
int ModelEntry(int32_t deviceType) {
  if (deviceType >= 0 && deviceType <= 6) return kTxtModel40 + deviceType;
  if (deviceType == 8) return kTxtModel47;
  if (deviceType == 9) return kTxtModel64;
  return -1;
}

} // namespace

std::string BuildDeviceTitle(const DeviceIdentity& st) {
  const int lang = st.language;
  std::string title;
  int model = ModelEntry(st.deviceType);
  if (model >= 0) title += GetUiText(model, lang);

  title += GetUiText(kTxtTitleNumber, lang);
  title += StrFormat("%d", static_cast<int>(st.serialNumber));

  title += GetUiText(kTxtTitleProduced, lang);
  title += StrFormat("%02d/%02d/%02d", static_cast<int>(st.madeDate[2]), static_cast<int>(st.madeDate[1]),
                     static_cast<int>(st.madeDate[0]));

  title += GetUiText(kTxtTitleFirmware, lang);
  title.append(st.firmware);
  return title;
}
