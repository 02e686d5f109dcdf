#include "driver/report.h"

#include <string>

#include "driver/activity_log.h"
#include "driver/run_settings.h"
#include "options/options.h"
#include "platform/screen.h"
#include "text/text_format.h"

namespace vaultrax {

void ReportLine(std::string_view console_text, int colour, std::string_view log_text) {
  // Cut in place: a line costs no copy.
  console_text = console_text.substr(0, kTextCapacity);
  log_text = log_text.substr(0, kTextCapacity);
  bool printable = false;  // the log's text, as the console's pass over it found it
  if (!QuietAsked()) {
    if (colour != kKeepColour) platform::SetTextColor(colour);
    const bool console_printable = platform::WriteLine(console_text);
    // The same bytes, not a look at them: most lines are one text for both.
    printable = console_printable && console_text.data() == log_text.data() && console_text.size() == log_text.size();
  }
  if (Settings().LogEnabled) WriteLogLine(log_text, printable);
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
