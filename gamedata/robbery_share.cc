/*
 * Turns a percentage into a fraction and adds loot to a robber's credits.
 */
#include "gamedata/robbery_share.h"

namespace vaultrax {
namespace {

constexpr double kPercentDivisor = 100.0;

}  // namespace

double ShareOf(std::uint8_t take_percent) { return take_percent / kPercentDivisor; }

Real48 CreditsWithLoot(const Real48& credits, const Real48& stolen) {
  const double sum = DecodeReal48(credits) + DecodeReal48(stolen);
  // 1,999,900 + 500 becomes 2,000,000; credits already above the cap come down to it too.
  return ToReal48(sum > kCreditsCap ? kCreditsCap : sum);
}

}  // namespace vaultrax
