#include "gamedata/robbery_share.h"

namespace vaultrax {
namespace {

constexpr double kCreditsCap = 2000000.0;
constexpr double kPercentDivisor = 100.0;

}  // namespace

double ShareOf(std::uint8_t take_percent) { return take_percent / kPercentDivisor; }

Share TakeShare(double balance, double share) {
  Share result;
  result.taken = ToReal48(share * balance);
  result.balance_left = balance - DecodeReal48(result.taken);
  // With a share of 100 the rounding of the amount can leave a hair below zero.
  if (result.balance_left < 0.0) result.balance_left = 0.0;
  return result;
}

Real48 AddTaken(const Real48& total, const Real48& taken) {
  return ToReal48(DecodeReal48(total) + DecodeReal48(taken));
}

Real48 CreditsWithLoot(const Real48& credits, const Real48& stolen) {
  const double sum = DecodeReal48(credits) + DecodeReal48(stolen);
  return ToReal48(sum > kCreditsCap ? kCreditsCap : sum);
}

}  // namespace vaultrax
