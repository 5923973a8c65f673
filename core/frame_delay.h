// Frame delays as files give them: delay_num / delay_den seconds, where a
// zero denominator means 100. Pure functions; nothing here fails.
#pragma once

#include <cstdint>
#include <string>

#include "core/animation.h"

namespace kinetrim {

// a += b, the delay of two merged frames. A zero denominator means 100 when
// the other one is not zero. The sum keeps a common denominator and loses only
// common factors 2, 3 and 5 (1/6 + 1/10 = 4/15, 2/3 + 0/7 = 14/21). A sum that
// does not fit the 16-bit fields is reduced by its full greatest common
// divisor, and failing that replaced by the nearest fraction whose numerator
// and denominator fit (ties to the smaller denominator, then the smaller
// numerator).
void addDelays(FrameDelay& a, const FrameDelay& b) noexcept;

// num / den seconds (0 < den, both below 2^34) as a delay: as it is when both fit the 16-bit
// fields, else reduced by their greatest common divisor, else the nearest
// fraction that fits (ties as addDelays).
FrameDelay boundedDelay(std::uint64_t num, std::uint64_t den) noexcept;

// The delay in seconds.
double delaySeconds(const FrameDelay& delay) noexcept;

// Sums of delays in seconds are compared with this much slack, so that
// 1/3 + 1/3 + 1/3 counts as a whole second.
inline constexpr double kSecondsSlack = 1e-6;

// `v` to three decimals without trailing zeros: "1", "1.25", "1.333".
std::string trimmedNumber(double v);
// The same followed by " s": "1.333 s".
std::string secondsText(double seconds);

}  // namespace kinetrim
