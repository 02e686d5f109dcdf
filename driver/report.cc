#include "driver/report.h"

#include "driver/activity_log.h"
#include "driver/run_settings.h"
#include "platform/screen.h"
#include "text/text_format.h"

namespace vaultrax {

void ReportLine(std::string_view console_text, int colour, std::string_view log_text) {
  if (colour != kKeepColour) platform::SetTextColor(colour);
  // Cut in place: a line costs no copy.
  platform::WriteLine(console_text.substr(0, kTextCapacity));
  if (Settings().LogEnabled) WriteLogLine(log_text.substr(0, kTextCapacity));
}

}  // namespace vaultrax
