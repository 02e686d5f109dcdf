// Report lines of the run: a console line in its colour and, while the log
// is enabled, the same text (or its log variant) in the activity log. Under
// --quiet they go to the log alone.
#pragma once

#include <string_view>

namespace vaultrax {

// Leaves the console colour as the previous line set it.
inline constexpr int kKeepColour = -1;

void ReportLine(std::string_view console_text, int colour, std::string_view log_text);
inline void ReportLine(std::string_view text, int colour) { ReportLine(text, colour, text); }
// One line in two colours on the console: lead, then rest.
void ReportLine(std::string_view lead, int lead_colour, std::string_view rest, int rest_colour);

}  // namespace vaultrax
