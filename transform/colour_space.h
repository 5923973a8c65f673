// The colour spaces the transformations measure and choose colours in.
//
// Oklab is taken from linear-light sRGB; distances in it follow how far
// apart colours look. Pixels with alpha are compared premultiplied, so
// that the colour of a transparent pixel does not matter.
#pragma once

#include <cmath>
#include <cstdint>

namespace kinetrim {

struct Lab {
    double l = 0, a = 0, b = 0;
};

// Linear light of an 8-bit sRGB sample, 0..1.
struct LinearTable {
    double of[256];
    LinearTable() noexcept {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            of[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
    }
};

inline Lab oklabOfLinear(double r, double g, double b) noexcept {
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// The inverse of oklabOfLinear; the result may fall outside 0..1.
inline void linearOfOklab(const Lab& c, double& r, double& g, double& b) noexcept {
    const double l = c.l + 0.3963377774 * c.a + 0.2158037573 * c.b;
    const double m = c.l - 0.1055613458 * c.a - 0.0638541728 * c.b;
    const double s = c.l - 0.0894841775 * c.a - 1.2914855480 * c.b;
    const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
    r = 4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3;
    g = -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3;
    b = -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3;
}

// An 8-bit sRGB sample of linear light, rounded, clamped to 0..255.
inline std::uint8_t srgbOfLinear(double v) noexcept {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    const double c = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(c * 255 + 0.5);
}

inline double labDistance(const Lab& x, const Lab& y) noexcept {
    const double dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return std::sqrt(dl * dl + da * da + db * db);
}

}  // namespace kinetrim
