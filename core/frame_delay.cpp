#include "core/frame_delay.h"

#include <cstdio>
#include <numeric>

namespace kinetrim {

namespace {

constexpr std::uint64_t kMaxField = 65535;

// The walk below multiplies a numerator or denominator of the input by one
// of at most 2 * kMaxField. Its terms are below 2^34 (addDelays passes a sum
// of two products of 16-bit fields; boundedDelay promises no more), so every product stays
// below 2^52 and 64 signed bits hold them all; the final comparison of
// distances is bounded by the denominator, since the two neighbours differ
// by 1 / (b d). Where the compiler has 128-bit integers they are used, so the
// walk stays exact for any 64-bit input; the results are the same either way.
#ifdef __SIZEOF_INT128__
using Wide = __int128;
#else
using Wide = std::int64_t;
#endif

// The fraction with numerator and denominator <= 65535 nearest to num / den
// (den > 0). Walks the Stern-Brocot tree in runs of equal turns: every
// fraction strictly between two tree neighbours has a larger numerator and a
// larger denominator than their mediant, so once the mediant leaves the
// bounds the two neighbours are the nearest representable fractions on
// either side.
FrameDelay nearestFraction(std::uint64_t num, std::uint64_t den) noexcept {
    const Wide x_num = num, x_den = den;
    Wide a = 0, b = 1;  // left neighbour a/b < x
    Wide c = 1, d = 0;  // right neighbour c/d > x (1/0: infinity)
    const Wide bound = kMaxField;
    for (;;) {
        if (a + c > bound || b + d > bound) break;
        const Wide u = x_num * b - a * x_den;  // (x - a/b) * b * den > 0
        const Wide w = c * x_den - x_num * d;  // (c/d - x) * d * den > 0
        const Wide mediant_side = (a + c) * x_den - x_num * (b + d);
        if (mediant_side == 0) return {static_cast<std::uint16_t>(a + c), static_cast<std::uint16_t>(b + d)};
        if (mediant_side < 0) {
            // Left moves right: (a + k c) / (b + k d) stays below x while k w < u.
            Wide k_bound = c > 0 ? (bound - a) / c : bound;
            if (d > 0 && (bound - b) / d < k_bound) k_bound = (bound - b) / d;
            if (u % w == 0 && u / w <= k_bound) {
                const Wide k = u / w;
                return {static_cast<std::uint16_t>(a + k * c), static_cast<std::uint16_t>(b + k * d)};
            }
            Wide k = (u - 1) / w;
            if (k > k_bound) k = k_bound;
            a += k * c;
            b += k * d;
        } else {
            // Right moves left: (c + k a) / (d + k b) stays above x while k u < w.
            Wide k_bound = a > 0 ? (bound - c) / a : bound;
            if ((bound - d) / b < k_bound) k_bound = (bound - d) / b;
            if (w % u == 0 && w / u <= k_bound) {
                const Wide k = w / u;
                return {static_cast<std::uint16_t>(c + k * a), static_cast<std::uint16_t>(d + k * b)};
            }
            Wide k = (w - 1) / u;
            if (k > k_bound) k = k_bound;
            c += k * a;
            d += k * b;
        }
    }
    if (d == 0) return {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
    // Distances u / (b den) and w / (d den); ties go to the smaller denominator,
    // and with equal denominators to the left (smaller) numerator.
    const Wide u = x_num * b - a * x_den;
    const Wide w = c * x_den - x_num * d;
    const Wide left = u * d, right = w * b;
    const bool take_left = left < right || (left == right && b <= d);
    if (take_left) return {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
    return {static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(d)};
}

bool fits(std::uint64_t num, std::uint64_t den) noexcept {
    return num <= kMaxField && den <= kMaxField;
}

}  // namespace

FrameDelay boundedDelay(std::uint64_t num, std::uint64_t den) noexcept {
    if (fits(num, den)) return {static_cast<std::uint16_t>(num), static_cast<std::uint16_t>(den)};
    if (den == 0) den = 100;  // both terms had a zero denominator, which means 100
    const std::uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (fits(num, den)) return {static_cast<std::uint16_t>(num), static_cast<std::uint16_t>(den)};
    return nearestFraction(num, den);
}

void addDelays(FrameDelay& a, const FrameDelay& b) noexcept {
    std::uint64_t a_num = a.delay_num, a_den = a.delay_den;
    std::uint64_t b_num = b.delay_num, b_den = b.delay_den;
    if (a_den == 0 && b_den != 0) a_den = 100;
    if (b_den == 0 && a_den != 0) b_den = 100;
    if (a_den == b_den) {
        a = boundedDelay(a_num + b_num, a_den);
        return;
    }
    std::uint64_t num = b_num * a_den + a_num * b_den;
    std::uint64_t den = a_den * b_den;  // both non-zero here
    if (num == den) num = den = 1;
    while (num % 2 == 0 && den % 2 == 0) num /= 2, den /= 2;
    while (num % 3 == 0 && den % 3 == 0) num /= 3, den /= 3;
    while (num % 5 == 0 && den % 5 == 0) num /= 5, den /= 5;
    a = boundedDelay(num, den);
}

double delaySeconds(const FrameDelay& delay) noexcept {
    return static_cast<double>(delay.delay_num) / (delay.delay_den == 0 ? 100.0 : delay.delay_den);
}

std::string trimmedNumber(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    std::string t = text;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

std::string secondsText(double seconds) {
    return trimmedNumber(seconds) + " s";
}

}  // namespace kinetrim
