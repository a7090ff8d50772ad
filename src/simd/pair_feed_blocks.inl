// The block pair feeder, written once and compiled per instruction set. The
// including file defines VORNA_SIMD_TARGET, then includes this file inside
// an unnamed namespace of its own.
//
// Each pair's rows of the block (those where both columns hold a number)
// get their sums two-pass: the means first, then the sums of the deviations
// from those rounded means, with the first-order correction for the
// rounding; the block's record then merges into the pair's running record
// by the pairwise formulas. Rows run in eight interleaved lanes added up in
// one fixed order, so every instruction set gives the same bits.

constexpr size_t kPairLanes = 8;

VORNA_SIMD_TARGET inline double add_pair_lanes(const double (&s)[kPairLanes]) noexcept {
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// Count, sums and largest magnitudes of the rows both columns have.
VORNA_SIMD_TARGET inline void pair_first_pass(const double* x, const double* y, size_t rows,
                                              double& count, double& sx, double& sy,
                                              double& top_x, double& top_y) noexcept {
    double c[kPairLanes] = {}, a[kPairLanes] = {}, b[kPairLanes] = {};
    double ta[kPairLanes] = {}, tb[kPairLanes] = {};
    size_t r = 0;
    for (; r + kPairLanes <= rows; r += kPairLanes) {
        for (size_t l = 0; l < kPairLanes; ++l) {
            const double u = x[r + l], v = y[r + l];
            const bool both = u == u && v == v;
            c[l] += both ? 1.0 : 0.0;
            a[l] += both ? u : 0.0;
            b[l] += both ? v : 0.0;
            const double au = both ? std::fabs(u) : 0.0, av = both ? std::fabs(v) : 0.0;
            ta[l] = au > ta[l] ? au : ta[l];
            tb[l] = av > tb[l] ? av : tb[l];
        }
    }
    for (size_t l = 0; r < rows; ++r, ++l) {
        const double u = x[r], v = y[r];
        const bool both = u == u && v == v;
        c[l] += both ? 1.0 : 0.0;
        a[l] += both ? u : 0.0;
        b[l] += both ? v : 0.0;
        const double au = both ? std::fabs(u) : 0.0, av = both ? std::fabs(v) : 0.0;
        ta[l] = au > ta[l] ? au : ta[l];
        tb[l] = av > tb[l] ? av : tb[l];
    }
    count = add_pair_lanes(c);
    sx = add_pair_lanes(a);
    sy = add_pair_lanes(b);
    top_x = top_y = 0;
    for (size_t l = 0; l < kPairLanes; ++l) {
        top_x = ta[l] > top_x ? ta[l] : top_x;
        top_y = tb[l] > top_y ? tb[l] : top_y;
    }
}

// Sums of the scaled values of the rows both columns have (values near the
// largest double: the unscaled sums may have overflowed).
VORNA_SIMD_TARGET inline void pair_scaled_sums(const double* x, const double* y, size_t rows,
                                               double fx, double fy, double& sx,
                                               double& sy) noexcept {
    double a[kPairLanes] = {}, b[kPairLanes] = {};
    for (size_t r = 0; r < rows; ++r) {
        const double u = x[r], v = y[r];
        const bool both = u == u && v == v;
        a[r % kPairLanes] += both ? u * fx : 0.0;
        b[r % kPairLanes] += both ? v * fy : 0.0;
    }
    sx = add_pair_lanes(a);
    sy = add_pair_lanes(b);
}

// out: sums of dx, dy, dx^2, dy^2, dx*dy over the rows both columns have,
// dx = x * fx - cx and dy = y * fy - cy.
template <bool Scaled>
VORNA_SIMD_TARGET inline void pair_deviation_sums(const double* x, const double* y, size_t rows,
                                                  double fx, double fy, double cx, double cy,
                                                  double (&out)[5]) noexcept {
    double s[5][kPairLanes] = {};
    size_t r = 0;
    for (; r + kPairLanes <= rows; r += kPairLanes) {
        for (size_t l = 0; l < kPairLanes; ++l) {
            const double u = x[r + l], v = y[r + l];
            const bool both = u == u && v == v;
            const double dx = both ? (Scaled ? u * fx : u) - cx : 0.0;
            const double dy = both ? (Scaled ? v * fy : v) - cy : 0.0;
            s[0][l] += dx;
            s[1][l] += dy;
            s[2][l] += dx * dx;
            s[3][l] += dy * dy;
            s[4][l] += dx * dy;
        }
    }
    for (size_t l = 0; r < rows; ++r, ++l) {
        const double u = x[r], v = y[r];
        const bool both = u == u && v == v;
        const double dx = both ? (Scaled ? u * fx : u) - cx : 0.0;
        const double dy = both ? (Scaled ? v * fy : v) - cy : 0.0;
        s[0][l] += dx;
        s[1][l] += dy;
        s[2][l] += dx * dx;
        s[3][l] += dy * dy;
        s[4][l] += dx * dy;
    }
    for (size_t k = 0; k < 5; ++k) out[k] = add_pair_lanes(s[k]);
}

// 2^-scale, or 1 where the scale leaves the values as they are (a column
// of zeros has no use for one).
inline double pair_scale_factor(int32_t scale) noexcept {
    return scale == 0 || scale == kZeroScale ? 1.0 : power_of_two(-scale);
}

VORNA_SIMD_TARGET inline void feed_pair_block(const PairStream& s, size_t rows) noexcept {
    double count, sx, sy, top_x, top_y;
    pair_first_pass(s.x, s.y, rows, count, sx, sy, top_x, top_y);
    if (count == 0) return;
    PairMoments block;
    block.n = static_cast<int64_t>(count);
    block.scale_a = moment_scale_for(top_x);
    block.scale_b = moment_scale_for(top_y);
    const double fx = pair_scale_factor(block.scale_a);
    const double fy = pair_scale_factor(block.scale_b);
    const bool scaled = fx != 1.0 || fy != 1.0;
    if (scaled) pair_scaled_sums(s.x, s.y, rows, fx, fy, sx, sy);
    const double cx = sx / count;
    const double cy = sy / count;
    double d[5];
    if (scaled) {
        pair_deviation_sums<true>(s.x, s.y, rows, fx, fy, cx, cy, d);
    } else {
        pair_deviation_sums<false>(s.x, s.y, rows, 1.0, 1.0, cx, cy, d);
    }
    const double ex = d[0] / count;  // exact mean minus cx, up to rounding
    const double ey = d[1] / count;
    block.m2_a = std::max(d[2] - d[0] * ex, 0.0);
    block.m2_b = std::max(d[3] - d[1] * ey, 0.0);
    block.co_moment = d[4] - d[0] * ey;
    two_sum(cx, ex, block.mean_a, block.mean_low_a);
    two_sum(cy, ey, block.mean_b, block.mean_low_b);
    s.record->merge(block);
}

VORNA_SIMD_TARGET inline void feed_pair_blocks(const PairStream* streams, size_t count,
                                               size_t rows) noexcept {
    for (size_t i = 0; i < count; ++i) feed_pair_block(streams[i], rows);
}
