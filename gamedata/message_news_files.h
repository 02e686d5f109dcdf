// TWSMF.DAT and TWOPENG.DAT: records appended at the end, both files
// created empty when missing. Each routine succeeds or ends the run.
#pragma once

#include <string>
#include <string_view>

#include "gamedata/records.h"

namespace vaultrax {

void OpenMessageFile();
void OpenNewsFile();
void CloseMessageFile();
void CloseNewsFile();

void AppendMessage(const MessageRecord& message);
// One news record holding the line (cut to 160), NewsTimeText and NewsDateText.
void AppendNews(std::string_view text);

// StampTime with its am/pm in capitals.
std::string NewsTimeText();
// ShortGameDate with every "-" made "/".
std::string NewsDateText();

}  // namespace vaultrax
