#include "driver/report.h"

#include "driver/activity_log.h"
#include "driver/run_settings.h"
#include "platform/screen.h"
#include "text/text_format.h"

namespace vaultrax {

void ReportLine(std::string_view console_text, int colour, std::string_view log_text) {
  if (colour != kKeepColour) platform::SetTextColor(colour);
  platform::WriteLine(CutText(console_text));
  if (Settings().LogEnabled) WriteLogLine(CutText(log_text));
}

}  // namespace vaultrax
