/*
 * Keeps one settings object for the process, built on first use.
 */
#include "driver/run_settings.h"

namespace vaultrax {

RunSettings& Settings() {
  static RunSettings settings;
  return settings;
}

}  // namespace vaultrax
