// The money of a robbery, worked out the same way by the night and by the
// undo of a night that was stopped.
#pragma once

#include <cstdint>

#include "text/real48.h"

namespace vaultrax {

// The most credits an alien holds: the loot stops there, and so does play.
inline constexpr double kCreditsCap = 2000000.0;

struct Share {
  Real48 taken;         // the amount keeps its fraction
  double balance_left;  // never below 0.0
};
// The same as the values the reals hold.
struct ShareValues {
  double taken;  // a Real48's
  double balance_left;
};

// take_percent / 100.0.
double ShareOf(std::uint8_t take_percent);
// The share of a balance and what is left of it. Inline, with AddTaken:
// the night works them out for every victim.
inline Share TakeShare(double balance, double share) {
  Share result;
  result.taken = ToReal48(share * balance);
  result.balance_left = balance - DecodeReal48(result.taken);
  // With a share of 100 the rounding of the amount can leave a hair below zero.
  if (result.balance_left < 0.0) result.balance_left = 0.0;
  return result;
}
// The night's total after one more victim.
inline Real48 AddTaken(const Real48& total, const Real48& taken) {
  return ToReal48(DecodeReal48(total) + DecodeReal48(taken));
}
// The same two as the values the reals hold, no bytes made: for the night's
// pass, which keeps its sums so and makes the bytes once.
inline ShareValues TakeShareValues(double balance, double share) {
  ShareValues result;
  result.taken = RoundedToReal48(share * balance);
  result.balance_left = balance - result.taken;
  if (result.balance_left < 0.0) result.balance_left = 0.0;
  return result;
}
inline double AddTakenValue(double total, double taken) { return RoundedToReal48(total + taken); }
// The robber's credits with the loot, capped at 2,000,000.
Real48 CreditsWithLoot(const Real48& credits, const Real48& stolen);

}  // namespace vaultrax
