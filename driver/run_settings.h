// The settings of the run: set by the run sequence and the run options,
// read by the robbery.
#pragma once

#include <cstdint>

namespace vaultrax {

inline constexpr std::uint8_t kDefaultOddsPercent = 35;
inline constexpr std::uint8_t kDefaultTakePercent = 25;

struct RunSettings {
  bool RobberyDay = false;
  std::uint8_t OddsPercent = kDefaultOddsPercent;
  std::uint8_t TakePercent = kDefaultTakePercent;
  bool LogEnabled = false;
};

RunSettings& Settings();

}  // namespace vaultrax
