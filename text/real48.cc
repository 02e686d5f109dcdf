/*
 * Splits a nonzero Real48 into an integer significand and a power of two, and ends the process on
 * overflow.
 */
#include "text/real48.h"

#include <bit>
#include <cmath>

#include "platform/dos_error.h"
#include "platform/process.h"

namespace vaultrax {
using namespace real48_layout;

std::uint64_t Real48Significand(const Real48& value) {
  std::uint64_t fraction = value.bytes[5] & ~kSignBit;
  for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | value.bytes[i];
  return kImpliedBit | fraction;
}

// For 1, byte 0 is 129, so the result is -39, and 2^39 * 2^-39 gives 1.
int Real48Exponent(const Real48& value) { return value.bytes[0] - kExponentBias - kStoredBits; }

void StopOnReal48Overflow() {
  platform::StopWithNotice("Runtime error 205: Floating point overflow.", kFloatingPointOverflow);
}

}  // namespace vaultrax
