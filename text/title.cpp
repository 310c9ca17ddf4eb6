/*
 * Builds title strings from the identity fields an instrument sends. Labels and model names come
 * from the text table in the requested language, and pieces are joined in windows-1251; the UTF-8
 * functions convert only the finished string. ModelEntry alone decides which device types have a
 * name, so HasModelName and DeviceModelName agree.
 */
#include "text/title.h"

#include "platform/strformat.h"
#include "text/texts.h"

namespace {

// Entry of the model name for a device type, or -1 when the type has none.
int ModelEntry(int32_t deviceType) {
  // Needs the seven entries from kTxtModel40 on to stand in device type order. Type 7 falls
  // through to -1.
  if (deviceType >= 0 && deviceType <= 6) return kTxtModel40 + deviceType;
  if (deviceType == 8) return kTxtModel47;
  if (deviceType == 9) return kTxtModel64;
  return -1;
}

} // namespace

const char* DeviceModelName(int32_t deviceType, int language) {
  const int model = ModelEntry(deviceType);
  return model >= 0 ? GetUiText(model, language) : nullptr;
}

std::string DeviceMadeText(const DeviceIdentity& st) {
  // The array is year first, so {23, 11, 14} is written "14/11/23".
  return StrFormat("%02d/%02d/%02d", static_cast<int>(st.madeDate[2]),
                   static_cast<int>(st.madeDate[1]), static_cast<int>(st.madeDate[0]));
}

std::string BuildDeviceTitle(const DeviceIdentity& st) {
  const int lang = st.language;
  std::string title;
  if (const char* model = DeviceModelName(st.deviceType, lang)) title += model;

  title += GetUiText(kTxtTitleNumber, lang);
  title += StrFormat("%d", static_cast<int>(st.serialNumber));

  title += GetUiText(kTxtTitleProduced, lang);
  title += DeviceMadeText(st);

  title += GetUiText(kTxtTitleFirmware, lang);
  title.append(st.firmware);
  return title;
}

std::string DeviceTitleUtf8(const DeviceIdentity& id) { return Cp1251ToUtf8(BuildDeviceTitle(id)); }

bool HasModelName(int32_t deviceType) { return ModelEntry(deviceType) >= 0; }

std::string DeviceModelNameUtf8(int32_t deviceType, int language) {
  const char* model = DeviceModelName(deviceType, language);
  return model ? Cp1251ToUtf8(model) : std::string();
}

std::string DeviceFirmwareUtf8(const DeviceIdentity& id) { return Cp1251ToUtf8(id.firmware); }
