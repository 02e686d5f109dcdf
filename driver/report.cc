/*
 * Sends report lines to the screen and, when enabled, to the activity log. Quiet mode silences the
 * screen alone; the log has its own setting.
 */
#include "driver/report.h"

#include <string>

#include "driver/activity_log.h"
#include "driver/run_settings.h"
#include "options/options.h"
#include "platform/screen.h"
#include "text/text_format.h"

namespace vaultrax {

void ReportLine(std::string_view console_text, int colour, std::string_view log_text) {
  if (!QuietAsked()) {
    if (colour != kKeepColour) platform::SetTextColor(colour);
    // Cut in place: a line costs no copy.
    platform::WriteLine(console_text.substr(0, kTextCapacity));
  }
  if (Settings().LogEnabled) WriteLogLine(log_text.substr(0, kTextCapacity));
}

// Two colours need two writes before the line is ended; the log receives both pieces joined as one
// line.
void ReportLine(std::string_view lead, int lead_colour, std::string_view rest, int rest_colour) {
  if (!QuietAsked()) {
    platform::SetTextColor(lead_colour);
    platform::WriteText(lead);
    platform::SetTextColor(rest_colour);
    platform::WriteText(rest);
    platform::EndLine();
  }
  if (Settings().LogEnabled) WriteLogLine(std::string(lead).append(rest));
}

}  // namespace vaultrax
