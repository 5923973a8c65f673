#include "transform/quantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "transform/colour_space.h"

namespace kinetrim {

namespace {

// Alpha 0 with a colour: never a key, so it marks an empty place.
constexpr ColourKey kEmpty = 0xFFFFFF00u;
// Above this many distinct colours, neighbours are merged into buckets
// before the palette is chosen: beyond it the choice is no better, only slower.
constexpr std::size_t kMaxPoints = std::size_t{1} << 16;
constexpr int kIterations = 12;
// The axes' weights in the space colours are chosen and mapped in. Hue and
// saturation errors show over a whole area (a flat region turning another
// colour) and cost structure in every channel, so chroma counts more than
// Oklab's own scale gives it; alpha a little less than lightness, as an
// alpha step shows only against the part of the background it lets through.
// Measured on real recordings and stickers: at the same worst frame, fewer
// colours (and bytes) than the unweighted space.
constexpr double kChromaWeight = 1.5;
constexpr double kAlphaWeight = 0.5;
constexpr std::uint32_t kNone = UINT32_MAX;
// Error carried on by dithering, less than all of it so that the noise
// stays fine and the runs the compressor finds stay long.
constexpr double kDitherStrength = 0.75;
// An error smaller than this (in Oklab, about a third of a step a viewer
// can tell apart) is not carried: near-flat areas stay flat instead of
// growing a sparse noise of other entries, which costs bytes and shows.
constexpr double kDitherFloor = 0.007;

// Open addressing from colour keys to counts or palette indices.
class KeyTable {
public:
    explicit KeyTable(std::size_t bits = 12) { reset(bits); }

    std::uint64_t& at(ColourKey key) {
        std::size_t i = place(key);
        while (keys_[i] != kEmpty) {
            if (keys_[i] == key) return values_[i];
            i = (i + 1) & mask_;
        }
        if (2 * (used_ + 1) > keys_.size()) {
            grow();
            return at(key);
        }
        ++used_;
        keys_[i] = key;
        values_[i] = 0;
        return values_[i];
    }
    const std::uint64_t* find(ColourKey key) const noexcept {
        for (std::size_t i = place(key); keys_[i] != kEmpty; i = (i + 1) & mask_)
            if (keys_[i] == key) return &values_[i];
        return nullptr;
    }
    template <class Visit>
    void each(Visit visit) const {
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] != kEmpty) visit(keys_[i], values_[i]);
    }
    std::size_t size() const noexcept { return used_; }

private:
    std::size_t place(ColourKey key) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    void reset(std::size_t bits) {
        bits_ = bits;
        keys_.assign(std::size_t{1} << bits, kEmpty);
        values_.assign(std::size_t{1} << bits, 0);
        mask_ = keys_.size() - 1;
        used_ = 0;
    }
    void grow() {
        std::vector<ColourKey> keys;
        std::vector<std::uint64_t> values;
        keys.swap(keys_);
        values.swap(values_);
        reset(bits_ + 1);
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != kEmpty) at(keys[i]) = values[i];
    }
    std::vector<ColourKey> keys_;
    std::vector<std::uint64_t> values_;
    std::size_t bits_ = 0, mask_ = 0, used_ = 0;
};

using Vec = std::array<double, 4>;

const LinearTable& linearTable() noexcept {
    static const LinearTable table;
    return table;
}

// Premultiplied Oklab with alpha, weighted: (L, a, b) * alpha, alpha.
Vec coordinates(ColourKey key) noexcept {
    if (key == 0) return {0, 0, 0, 0};
    const LinearTable& lin = linearTable();
    const Lab lab = oklabOfLinear(lin.of[key >> 24], lin.of[(key >> 16) & 255], lin.of[(key >> 8) & 255]);
    const double alpha = (key & 255) / 255.0;
    return {lab.l * alpha, lab.a * alpha * kChromaWeight, lab.b * alpha * kChromaWeight, alpha * kAlphaWeight};
}

// A pixel's four bytes as one number, for comparing pixels in one load.
std::uint32_t pixel(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

double distance2(const Vec& x, const Vec& y) noexcept {
    double d = 0;
    for (int i = 0; i < 4; ++i) d += (x[i] - y[i]) * (x[i] - y[i]);
    return d;
}

// The RGBA colour nearest a point of the space: alpha rounded, at least 1.
ColourKey keyOf(const Vec& v) noexcept {
    const double alpha = std::clamp(v[3] / kAlphaWeight, 1 / 255.0, 1.0);
    double r = 0, g = 0, b = 0;
    const double chroma = alpha * kChromaWeight;
    linearOfOklab({v[0] / alpha, v[1] / chroma, v[2] / chroma}, r, g, b);
    const auto a8 = static_cast<std::uint32_t>(alpha * 255 + 0.5);
    return std::uint32_t{srgbOfLinear(r)} << 24 | std::uint32_t{srgbOfLinear(g)} << 16 |
           std::uint32_t{srgbOfLinear(b)} << 8 | a8;
}

// A colour to choose for: a distinct colour, or a bucket of close ones.
struct Point {
    Vec v;
    double w = 0;
    ColourKey key = 0;   // the colour, when `exact`
    bool exact = false;  // one colour, not a bucket
};

// The nearest of a set of points, by a walk out from the first coordinate.
class Nearest {
public:
    explicit Nearest(const std::vector<Vec>& points) : points_(points), order_(points.size()) {
        for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) {
            return points_[x][0] != points_[y][0] ? points_[x][0] < points_[y][0] : x < y;
        });
        firsts_.resize(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) firsts_[i] = points_[order_[i]][0];
    }

    // The index of the nearest point; of equally near ones the lowest index.
    // A `guess` (a point likely near, such as the last answer for q) only
    // narrows the walk: the answer is the same.
    std::uint32_t find(const Vec& q, std::uint32_t guess = kNone) const noexcept {
        const std::size_t start = std::lower_bound(firsts_.begin(), firsts_.end(), q[0]) - firsts_.begin();
        double best = 1e300;
        std::uint32_t chosen = 0;
        if (guess < points_.size()) best = distance2(points_[guess], q), chosen = guess;
        const auto consider = [&](std::size_t i) {
            const std::uint32_t j = order_[i];
            const double d = distance2(points_[j], q);
            if (d < best || (d == best && j < chosen)) {
                best = d;
                chosen = j;
            }
        };
        std::size_t up = start, down = start;
        bool up_open = up<order_.size(), down_open = down> 0;
        while (up_open || down_open) {
            if (up_open) {
                const double d = firsts_[up] - q[0];
                if (d * d > best) {
                    up_open = false;
                } else {
                    consider(up);
                    up_open = ++up < order_.size();
                }
            }
            if (down_open) {
                const double d = q[0] - firsts_[down - 1];
                if (d * d > best) {
                    down_open = false;
                } else {
                    consider(down - 1);
                    down_open = --down > 0;
                }
            }
        }
        return chosen;
    }

private:
    const std::vector<Vec>& points_;
    std::vector<std::uint32_t> order_;
    std::vector<double> firsts_;
};

// The colours to choose among: each distinct opaque or partly transparent
// colour, or, when there are too many, buckets of colours alike in their
// high bits, each at its weighted mean.
std::vector<Point> pointsOf(const ColourHistogram& h) {
    std::vector<Point> points;
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < h.count; ++i) count += h.colours[i].key != 0;
    if (count <= kMaxPoints) {
        points.reserve(count);
        for (std::uint32_t i = 0; i < h.count; ++i) {
            const WeightedColour& c = h.colours[i];
            if (c.key != 0) points.push_back({coordinates(c.key), double(c.weight), c.key, true});
        }
        return points;
    }
    std::vector<std::pair<ColourKey, ColourKey>> order;  // (bucket, colour)
    order.reserve(count);
    for (int shift = 1; shift < 8; ++shift) {
        const std::uint32_t byte = (0xFFu << shift) & 0xFFu;
        const ColourKey mask = byte << 24 | byte << 16 | byte << 8 | byte;
        order.clear();
        for (std::uint32_t i = 0; i < h.count; ++i)
            if (h.colours[i].key != 0) order.push_back({h.colours[i].key & mask, i});
        std::sort(order.begin(), order.end());
        std::size_t buckets = 0;
        for (std::size_t i = 0; i < order.size(); ++i) buckets += i == 0 || order[i].first != order[i - 1].first;
        if (buckets > kMaxPoints && shift < 7) continue;
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i;
            Point p;
            p.v = {0, 0, 0, 0};
            for (; j < order.size() && order[j].first == order[i].first; ++j) {
                const WeightedColour& c = h.colours[order[j].second];
                const Vec v = coordinates(c.key);
                for (int d = 0; d < 4; ++d) p.v[d] += v[d] * double(c.weight);
                p.w += double(c.weight);
            }
            for (int d = 0; d < 4; ++d) p.v[d] /= p.w;
            p.exact = j - i == 1;
            p.key = h.colours[order[i].second].key;
            points.push_back(p);
            i = j;
        }
        break;
    }
    return points;
}

// Sum of weighted squared distances from the mean, from the running sums.
struct Sums {
    double w = 0, sq = 0;
    Vec v{0, 0, 0, 0};
    void add(const Point& p) noexcept {
        w += p.w;
        for (int d = 0; d < 4; ++d) {
            v[d] += p.w * p.v[d];
            sq += p.w * p.v[d] * p.v[d];
        }
    }
    double sse() const noexcept {
        if (w <= 0) return 0;
        double m = 0;
        for (int d = 0; d < 4; ++d) m += v[d] * v[d];
        return std::max(0.0, sq - m / w);
    }
    Vec mean() const noexcept {
        Vec m{0, 0, 0, 0};
        if (w > 0)
            for (int d = 0; d < 4; ++d) m[d] = v[d] / w;
        return m;
    }
};

struct Box {
    std::size_t begin = 0, end = 0;
    double sse = 0;
};

Sums sumsOf(const std::vector<Point>& points, const Box& box) noexcept {
    Sums s;
    for (std::size_t i = box.begin; i < box.end; ++i) s.add(points[i]);
    return s;
}

// Splits the box with the largest error where the two halves' errors add
// up least, along the axis it varies most on, until there are `count`.
std::vector<Box> medianCut(std::vector<Point>& points, std::uint32_t count) {
    std::vector<Box> boxes{{0, points.size(), 0}};
    boxes[0].sse = sumsOf(points, boxes[0]).sse();
    std::vector<std::size_t> ids(points.size());
    while (boxes.size() < count) {
        std::size_t worst = boxes.size();
        for (std::size_t b = 0; b < boxes.size(); ++b)
            if (boxes[b].end - boxes[b].begin > 1 && boxes[b].sse > 0 &&
                (worst == boxes.size() || boxes[b].sse > boxes[worst].sse))
                worst = b;
        if (worst == boxes.size()) break;
        Box& box = boxes[worst];
        const Sums all = sumsOf(points, box);
        int axis = 0;
        double widest = -1;
        for (int d = 0; d < 4; ++d) {
            double var = 0;
            const double m = all.v[d] / all.w;
            for (std::size_t i = box.begin; i < box.end; ++i)
                var += points[i].w * (points[i].v[d] - m) * (points[i].v[d] - m);
            if (var > widest) widest = var, axis = d;
        }
        std::sort(points.begin() + box.begin, points.begin() + box.end, [axis](const Point& x, const Point& y) {
            return x.v[axis] != y.v[axis] ? x.v[axis] < y.v[axis] : x.key < y.key;
        });
        Sums left;
        std::size_t cut = box.begin + 1;
        double best = 1e300;
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            left.add(points[i]);
            Sums right;
            right.w = all.w - left.w;
            right.sq = all.sq - left.sq;
            for (int d = 0; d < 4; ++d) right.v[d] = all.v[d] - left.v[d];
            const double e = left.sse() + right.sse();
            if (e < best) best = e, cut = i + 1;
        }
        const Box second{cut, box.end, 0};
        box.end = cut;
        box.sse = sumsOf(points, box).sse();
        boxes.push_back(second);
        boxes.back().sse = sumsOf(points, boxes.back()).sse();
    }
    return boxes;
}

// Lloyd's k-means: each point to its nearest centre, each centre to the
// mean of its points, `iterations` times or until nothing moves; then the
// points assigned once more, with their squared distances in `error`.
void refine(const std::vector<Point>& points, std::vector<Vec>& centres, const std::vector<std::uint32_t>& pinned,
            std::vector<std::uint32_t>& owner, std::vector<double>& error, std::vector<Sums>& sums, int iterations) {
    for (int iteration = 0;; ++iteration) {
        const Nearest nearest(centres);
        std::fill(sums.begin(), sums.end(), Sums{});
        for (std::size_t i = 0; i < points.size(); ++i) {
            owner[i] = nearest.find(points[i].v, owner[i]);  // the last owner bounds the walk
            error[i] = distance2(points[i].v, centres[owner[i]]);
            sums[owner[i]].add(points[i]);
        }
        if (iteration == iterations) break;
        double moved = 0;
        for (std::size_t c = 0; c < centres.size(); ++c) {
            // An empty cluster keeps its place, and so does a pinned one.
            if (sums[c].w <= 0 || pinned[c] != kNone) continue;
            const Vec m = sums[c].mean();
            moved = std::max(moved, distance2(m, centres[c]));
            centres[c] = m;
        }
        if (moved < 1e-10) iterations = iteration + 1;  // one last assignment
    }
}

// A colour far from every entry shows as a wrong colour wherever it is,
// however little of the picture it covers (a small sprite over a busy
// background, a coloured button in a recording), and the worst frame is
// judged by such places. While some colour is off by enough to be seen
// over a block of 8 x 8 pixels (its distance times the part of a block it
// covers, `block_weight` being a block shown for a frame), the one seen most
// takes the place of the entry whose loss costs least: the one whose
// cluster weighs least times its distance to the next entry. It is pinned
// there, exactly that colour (pinned[c] is the point), while the others
// move on.
void rescueOutliers(const std::vector<Point>& points, double block_weight, std::vector<Vec>& centres,
                    std::vector<std::uint32_t>& pinned, std::vector<std::uint32_t>& owner, std::vector<double>& error,
                    std::vector<Sums>& sums) {
    constexpr double kSeen = 0.015;  // over a block: about one step a viewer can tell apart
    const std::size_t rounds = std::max<std::size_t>(1, centres.size() / 4);
    for (std::size_t round = 0; round < rounds && centres.size() > 1; ++round) {
        std::size_t far = points.size();
        double most = kSeen;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double seen = std::sqrt(error[i]) * std::min(1.0, points[i].w / block_weight);
            if (seen > most) most = seen, far = i;
        }
        if (far == points.size()) return;
        std::size_t cheapest = 0;
        double least = 1e300;
        for (std::size_t c = 0; c < centres.size(); ++c) {
            if (pinned[c] != kNone) continue;
            double next = 1e300;
            for (std::size_t d = 0; d < centres.size(); ++d)
                if (d != c) next = std::min(next, distance2(centres[c], centres[d]));
            const double cost = sums[c].w * next;
            if (cost < least) least = cost, cheapest = c;
        }
        if (least == 1e300) return;
        centres[cheapest] = points[far].v;
        pinned[cheapest] = static_cast<std::uint32_t>(far);
        refine(points, centres, pinned, owner, error, sums, 3);
    }
}

}  // namespace

std::uint64_t shownMilliseconds(const FrameDelay& delay) noexcept {
    const std::uint64_t den = delay.delay_den == 0 ? 100 : delay.delay_den;
    const std::uint64_t ms = (std::uint64_t{delay.delay_num} * 1000 + den / 2) / den;
    return ms <= 10 ? 100 : ms;
}

struct KeyCounts {
    KeyTable table;
};

HistogramGathering::HistogramGathering() = default;
HistogramGathering::~HistogramGathering() = default;

namespace {

int histogramFailed(HistogramGathering& g, ColourHistogram* h, Failure& failure) noexcept {
    g.current = {};
    g.since = {};
    g.counts.reset();
    if (h != nullptr) {
        h->colours.release();
        h->count = 0;
    }
    setFailure(failure, Blame::OutOfMemory, "not enough memory for counting the colours");
    return 1;
}

}  // namespace

int beginHistogram(HistogramGathering& g, std::uint32_t width, std::uint32_t height, Failure& failure) noexcept {
    try {
        const std::size_t pixels = std::size_t{width} * height;
        g.width = width;
        g.height = height;
        g.current.assign(pixels, 0);
        g.since.assign(pixels, 0);
        g.counts = std::make_unique<KeyCounts>();
        g.clock = 0;
        g.frames = 0;
        return 0;
    } catch (const std::bad_alloc&) {
        return histogramFailed(g, nullptr, failure);
    }
}

int gatherShownFrame(HistogramGathering& g, const std::uint8_t* rgba, std::size_t stride, const FrameDelay* delay,
                     const PixelRect& changed, Failure& failure, std::uint32_t times) noexcept {
    if (!g.counts) return histogramFailed(g, nullptr, failure);
    try {
        if (g.frames == 0) {
            for (std::uint32_t y = 0; y < g.height; ++y) {
                const std::uint8_t* s = rgba + y * stride;
                ColourKey* key = g.current.data() + std::size_t{y} * g.width;
                for (std::uint32_t x = 0; x < g.width; ++x, s += 4) key[x] = colourKey(s);
            }
        } else {
            const std::uint32_t x1 = std::min(changed.x1, g.width), y1 = std::min(changed.y1, g.height);
            for (std::uint32_t y = changed.y0; y < y1; ++y) {
                const std::uint8_t* s = rgba + y * stride + std::size_t{changed.x0} * 4;
                for (std::uint32_t x = changed.x0; x < x1; ++x, s += 4) {
                    const std::size_t i = std::size_t{y} * g.width + x;
                    const ColourKey key = colourKey(s);
                    if (key == g.current[i]) continue;
                    g.counts->table.at(g.current[i]) += g.clock - g.since[i];
                    g.current[i] = key;
                    g.since[i] = g.clock;
                }
            }
        }
        g.clock += (delay != nullptr ? shownMilliseconds(*delay) : 1) * times;
        ++g.frames;
        return 0;
    } catch (const std::bad_alloc&) {
        return histogramFailed(g, nullptr, failure);
    }
}

int finishHistogram(HistogramGathering& g, ColourHistogram& h, Failure& failure) noexcept {
    h.count = 0;
    if (!g.counts) return histogramFailed(g, &h, failure);
    try {
        KeyTable& table = g.counts->table;
        h.block_weight = g.frames != 0 ? 64 * g.clock / g.frames : 0;
        ColourKey last = kEmpty;
        std::uint64_t* run = nullptr;
        for (std::size_t i = 0; i < g.current.size(); ++i) {
            if (g.current[i] != last) run = &table.at(last = g.current[i]);
            *run += g.clock - g.since[i];
        }
        if (allocateArray(h.colours, table.size()) != 0) throw std::bad_alloc();
        table.each([&](ColourKey key, std::uint64_t weight) { h.colours[h.count++] = {key, weight}; });
        std::sort(h.colours.data(), h.colours.data() + h.count,
                  [](const WeightedColour& x, const WeightedColour& y) { return x.key < y.key; });
        g.current = {};
        g.since = {};
        g.counts.reset();
        return 0;
    } catch (const std::bad_alloc&) {
        return histogramFailed(g, &h, failure);
    }
}

int gatherHistogram(const ShownFrames& f, ColourHistogram& h, Failure& failure,
                    const std::uint32_t* slot_weights) noexcept {
    HistogramGathering g;
    if (beginHistogram(g, f.layout.width, f.layout.height, failure) != 0) return 1;
    const PixelRect whole{0, 0, f.layout.width, f.layout.height};
    for (std::uint32_t k = f.first; k <= f.last; ++k)
        if (gatherShownFrame(g, f.layout.slot(f.canvases, k), f.layout.stride,
                             f.delays != nullptr ? &f.delays[k] : nullptr, whole, failure,
                             slot_weights != nullptr ? slot_weights[k] : 1) != 0)
            return 1;
    return finishHistogram(g, h, failure);
}

int choosePalette(const ColourHistogram& h, std::uint32_t colours, Palette& palette, Failure& failure) noexcept {
    palette = Palette{};
    colours = std::clamp<std::uint32_t>(colours, 2, 256);
    try {
        std::vector<ColourKey> keys;
        const bool transparent = h.count > 0 && h.colours[0].key == 0;
        if (transparent) keys.push_back(0);
        const std::uint32_t room = colours - (transparent ? 1 : 0);
        std::vector<Point> points = pointsOf(h);
        if (points.size() <= room && (points.empty() || points[0].exact)) {
            for (const Point& p : points) keys.push_back(p.key);
        } else {
            const std::vector<Box> boxes = medianCut(points, room);
            std::vector<Vec> centres(boxes.size());
            for (std::size_t b = 0; b < boxes.size(); ++b) centres[b] = sumsOf(points, boxes[b]).mean();
            std::vector<std::uint32_t> owner(points.size());
            std::vector<double> error(points.size());
            std::vector<Sums> sums(centres.size());
            std::vector<std::uint32_t> pinned(centres.size(), kNone);
            refine(points, centres, pinned, owner, error, sums, kIterations);
            rescueOutliers(points, std::max(1.0, double(h.block_weight)), centres, pinned, owner, error, sums);
            // A cluster of one colour gives that colour exactly.
            std::vector<std::uint32_t> members(centres.size(), 0), single(centres.size(), 0);
            for (std::size_t i = 0; i < points.size(); ++i) {
                ++members[owner[i]];
                single[owner[i]] = static_cast<std::uint32_t>(i);
            }
            for (std::size_t c = 0; c < centres.size(); ++c) {
                if (members[c] == 0) continue;
                if (pinned[c] != kNone) single[c] = pinned[c], members[c] = 1;
                const Point& only = points[single[c]];
                keys.push_back(members[c] == 1 && only.exact ? only.key : keyOf(centres[c]));
            }
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (ColourKey key : keys) {
            std::uint8_t* e = palette.rgba[palette.count++];
            e[0] = key >> 24, e[1] = (key >> 16) & 255, e[2] = (key >> 8) & 255, e[3] = key & 255;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        palette = Palette{};
        setFailure(failure, Blame::OutOfMemory, "not enough memory for choosing a palette");
        return 1;
    }
}

struct PaletteLookup {
    Palette palette;
    std::vector<Vec> entries;
    Nearest nearest;
    KeyTable chosen;                  // the entry each colour seen took
    std::vector<Vec> carried, below;  // with dithering: the error for this row and the next

    explicit PaletteLookup(const Palette& p) : palette(p), entries(entriesOf(p)), nearest(entries) {}

    static std::vector<Vec> entriesOf(const Palette& p) {
        std::vector<Vec> entries(p.count);
        for (std::uint32_t i = 0; i < p.count; ++i) entries[i] = coordinates(colourKey(p.rgba[i]));
        return entries;
    }
};

PaletteMapping::PaletteMapping() = default;
PaletteMapping::~PaletteMapping() = default;

int beginPaletteMapping(PaletteMapping& m, const Palette& palette, bool dither, Failure& failure) noexcept {
    m.lookup.reset();
    m.dither = dither;
    if (palette.count == 0) {
        setFailure(failure, Blame::Internal, "internal error: an empty palette");
        return 1;
    }
    try {
        m.lookup = std::make_unique<PaletteLookup>(palette);
        return 0;
    } catch (const std::bad_alloc&) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for mapping the frames to the palette");
        return 1;
    }
}

int mapFrameToPalette(PaletteMapping& m, const std::uint8_t* src, const std::uint8_t* before, std::uint8_t* dst,
                      const std::uint8_t* dst_before, std::uint32_t width, std::uint32_t height, std::size_t stride,
                      Failure& failure) noexcept {
    if (!m.lookup) {
        setFailure(failure, Blame::Internal, "internal error: an empty palette");
        return 1;
    }
    PaletteLookup& l = *m.lookup;
    const Palette& palette = l.palette;
    const bool dither = m.dither;
    try {
        const auto entryOf = [&](ColourKey key) -> const std::uint8_t* {
            if (const std::uint64_t* known = l.chosen.find(key)) return palette.rgba[*known];
            const std::uint32_t i = l.nearest.find(coordinates(key));
            l.chosen.at(key) = i;
            return palette.rgba[i];
        };
        std::vector<Vec>& carried = l.carried;
        std::vector<Vec>& below = l.below;
        if (dither) {
            carried.assign(width + 2, Vec{0, 0, 0, 0});
            below.assign(width + 2, Vec{0, 0, 0, 0});
        }
        const auto offset = [&](std::uint32_t x, std::uint32_t y) { return y * stride + std::size_t{x} * 4; };
        // A pixel that shows what it showed in the frame before keeps its output.
        const auto changed = [&](std::size_t at) { return before == nullptr || pixel(src + at) != pixel(before + at); };
        for (std::uint32_t y = 0; y < height; ++y) {
            // A row that shows what it showed keeps its output whole.
            const std::size_t row_at = offset(0, y), row_bytes = std::size_t{width} * 4;
            const bool same_row = before != nullptr && std::memcmp(src + row_at, before + row_at, row_bytes) == 0;
            if (same_row) std::memcpy(dst + row_at, dst_before + row_at, row_bytes);
            for (std::uint32_t x = 0; x < width && !same_row; ++x) {
                const std::size_t at = offset(x, y);
                if (!changed(at)) {
                    std::memcpy(dst + at, dst_before + at, 4);
                    continue;
                }
                const ColourKey key = colourKey(src + at);
                if (!dither || key == 0) {
                    std::memcpy(dst + at, entryOf(key), 4);
                    continue;
                }
                Vec want = coordinates(key);
                for (int d = 0; d < 4; ++d) want[d] += carried[x + 1][d];
                const std::uint32_t i = l.nearest.find(want);
                std::memcpy(dst + at, palette.rgba[i], 4);
                Vec error;
                for (int d = 0; d < 4; ++d) error[d] = (want[d] - l.entries[i][d]) * kDitherStrength;
                if (distance2(want, l.entries[i]) < kDitherFloor * kDitherFloor) continue;
                // Only to pixels that change and show something.
                const auto spread = [&](std::vector<Vec>& row, std::uint32_t tx, std::uint32_t ty, double part) {
                    if (tx >= width || ty >= height) return;
                    const std::size_t to = offset(tx, ty);
                    if (src[to + 3] == 0 || !changed(to)) return;
                    for (int d = 0; d < 4; ++d) row[tx + 1][d] += error[d] * part;
                };
                spread(carried, x + 1, y, 7 / 16.0);
                spread(below, x - 1, y + 1, 3 / 16.0);
                spread(below, x, y + 1, 5 / 16.0);
                spread(below, x + 1, y + 1, 1 / 16.0);
            }
            if (dither) {
                carried.swap(below);
                std::fill(below.begin(), below.end(), Vec{0, 0, 0, 0});
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for mapping the frames to the palette");
        return 1;
    }
}

int mapToPalette(const ShownFrames& f, const Palette& palette, bool dither, std::uint8_t* out,
                 Failure& failure) noexcept {
    PaletteMapping m;
    if (beginPaletteMapping(m, palette, dither, failure) != 0) return 1;
    const CanvasLayout& layout = f.layout;
    for (std::uint32_t k = f.first; k <= f.last; ++k) {
        const bool later = k > f.first;
        if (mapFrameToPalette(m, layout.slot(f.canvases, k), later ? layout.slot(f.canvases, k - 1) : nullptr,
                              layout.slot(out, k), later ? layout.slot(out, k - 1) : nullptr, layout.width,
                              layout.height, layout.stride, failure) != 0)
            return 1;
    }
    return 0;
}

}  // namespace kinetrim
