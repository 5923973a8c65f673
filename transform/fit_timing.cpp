// The plays and timing steps: only acTL's play count and the frames' delays
// change.
#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/frame_delay.h"
#include "transform/fit.h"

namespace kinetrim {

namespace {

std::string printed(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string playsText(std::uint32_t plays) {
    return plays == 0 ? std::string("forever") : std::to_string(plays);
}

}  // namespace

// Brings the play count between a lower bound of at least 1 and the tighter of the two upper
// limits. With a loop of 2.5 s and at most 10 s in all, the top is 4. Endless play (0) becomes the
// top, and when the bounds contradict each other the minimum wins.
std::uint32_t fittedPlays(std::uint32_t plays, double loop_seconds, std::uint32_t min_loops, std::uint32_t max_loops,
                          double max_total_seconds) noexcept {
    const std::uint32_t low = min_loops > 0 ? min_loops : 1;
    double high = max_loops > 0 ? max_loops : 4294967295.0;
    if (max_total_seconds > 0 && loop_seconds > 0)
        high = std::min(high, std::floor((max_total_seconds + kSecondsSlack) / loop_seconds));
    if (high < low) return low;
    const auto top = static_cast<std::uint32_t>(high);
    if (plays == 0) return top;
    return plays < low ? low : plays > top ? top : plays;
}

bool fitPlays(Animation& animation, std::uint32_t plays, FitChange& change) {
    if (animation.num_frames == 0 || plays == animation.num_plays) return false;
    change.step = FitStep::Plays;
    change.text = "plays " + playsText(animation.num_plays) + " -> " + playsText(plays);
    animation.num_plays = plays;
    return true;
}

// Starts at slot 1, so a delay stored for the default image doesn't count.
double loopSeconds(const Animation& animation) noexcept {
    double s = 0;
    for (std::uint32_t k = 1; k <= animation.num_frames && k < animation.delays.count; ++k)
        s += delaySeconds(animation.delays[k]);
    return s;
}

std::uint64_t fittedLoopMillis(double seconds, double min_seconds, double max_seconds, bool whole) noexcept {
    double low = min_seconds > 0 ? min_seconds : 0;
    double high = max_seconds > 0 ? max_seconds : 1e9;
    double s = seconds < low ? low : seconds > high ? high : seconds;
    if (whole) {
        // The bounds move inwards to whole seconds. With 1.2 to 3.7 they become 2 and 3, so 3.6
        // rounds to 4, is cut to 3, and gives 3000 ms. The last line below keeps the loop from
        // becoming 0 s.
        low = std::ceil(low - kSecondsSlack);
        high = std::floor(high + kSecondsSlack);
        s = std::round(s);
        if (s < low) s = low;
        if (s > high) s = high;
        if (s < 1) s = 1;
    }
    return static_cast<std::uint64_t>(std::llround(s * 1000));
}

int scaleDelays(Animation& animation, std::uint64_t millis, FitChange& change) {
    const std::uint32_t n = animation.num_frames;
    if (n == 0 || animation.delays.count < std::uint64_t{n} + 1) return 1;
    const double before = loopSeconds(animation);
    // Each frame ends where its old end falls on the new time line, in
    // whole milliseconds, so that the loop comes to `millis` exactly.
    std::vector<FrameDelay> scaled(n + 1);
    double end = 0;
    std::uint64_t previous = 0;
    for (std::uint32_t k = 1; k <= n; ++k) {
        end += delaySeconds(animation.delays[k]);
        // If all delays are 0 there are no proportions to keep, and each frame gets an equal
        // share.
        const double share = before > 0 ? end / before : static_cast<double>(k) / n;
        // Rounding the end points and not the lengths keeps errors from adding up. Three frames of
        // 0.1 s stretched to 1000 ms end at 333, 667 and 1000, so they last 333, 334 and 333 ms.
        const std::uint64_t at = k == n ? millis : static_cast<std::uint64_t>(std::llround(share * millis));
        const std::uint64_t length = at > previous ? at - previous : 0;
        // 65535 seconds is the longest delay a 16-bit numerator can express.
        if (length > 65535000) return 1;
        scaled[k] = boundedDelay(length, 1000);
        if (at > previous) previous = at;
    }
    // Stored only after every length has passed the check, so a failure leaves the old delays
    // intact.
    for (std::uint32_t k = 1; k <= n; ++k) animation.delays[k] = scaled[k];
    const double after = static_cast<double>(millis) / 1000;
    change.step = FitStep::Timing;
    if (before > 0) {
        const double factor = after / before;
        // The change in speed, not in time: from 2 s to 4 s the factor is 2.000 and the speed -50,
        // shown as "50.0 % slower".
        const double speed = (before / after - 1) * 100;
        change.text = "delays x" + printed("%.3f", factor) + " (" + secondsText(before) + " -> " + secondsText(after) +
                      "; " + printed("%.1f", std::fabs(speed)) + " % " + (speed < 0 ? "slower" : "faster") + ")";
    } else {
        change.text = "delays shared out (0 s -> " + secondsText(after) + ")";
    }
    return 0;
}

}  // namespace kinetrim
