// Report lines of the run: a console line in its colour and, while the log
// is enabled, the same text (or its log variant) in the activity log.
#pragma once

#include <string_view>

namespace vaultrax {

// Leaves the console colour as the previous line set it.
inline constexpr int kKeepColour = -1;

void ReportLine(std::string_view console_text, int colour, std::string_view log_text);
inline void ReportLine(std::string_view text, int colour) { ReportLine(text, colour, text); }

}  // namespace vaultrax
