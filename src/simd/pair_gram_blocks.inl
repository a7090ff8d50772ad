// The window pair kernel, written once and compiled per instruction set. The
// including file defines VORNA_SIMD_TARGET and the dense tile's shape
// (VORNA_GRAM_TILE_A columns by VORNA_GRAM_TILE_B, as many accumulators as
// its registers hold), then includes pair_feed_blocks.inl and this file
// inside an unnamed namespace.
//
// Rows run in eight lanes (row r in lane r % 8), each lane summed in row
// order and the lanes added in one fixed order: the tile's shape only
// decides which sums run side by side, so every instruction set gives the
// same bits.

typedef double GramLanes __attribute__((vector_size(kGramLanes * sizeof(double))));

// (Vectors pass by reference: returned by value, one wider than the
// baseline's registers would change the calling convention.) The eight
// lanes of a sum are added as ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)).

// 2^-scale, or 1 where the scale leaves the values as they are.
inline double gram_scale_factor(int32_t scale) noexcept {
    return scale == 0 || scale == kZeroScale ? 1.0 : power_of_two(-scale);
}

// A column's own passes run on half vectors: GCC 12 lowers a compare or a
// select of eight doubles lane by lane (a ucomisd, a cmov and a store per
// double) for AVX2, whose registers hold four, while four-lane compares
// and masks stay single instructions. Lane l of the eight is lane l % 4 of
// half l / 4, so every sum is the one the eight lanes give.
typedef double GramHalf __attribute__((vector_size(kGramLanes / 2 * sizeof(double))));
typedef int64_t GramHalfMask __attribute__((vector_size(kGramLanes / 2 * sizeof(double))));
constexpr size_t kGramHalf = kGramLanes / 2;

VORNA_SIMD_TARGET inline void gram_load_half(GramHalf& v, const double* p) noexcept {
    __builtin_memcpy(&v, p, sizeof v);
}

VORNA_SIMD_TARGET inline void gram_store_half(double* p, const GramHalf& v) noexcept {
    __builtin_memcpy(p, &v, sizeof v);
}

// The eight lanes the two halves hold, added in the fixed order.
VORNA_SIMD_TARGET inline double gram_add_halves(const GramHalf* h) noexcept {
    return ((h[0][0] + h[0][1]) + (h[0][2] + h[0][3])) + ((h[1][0] + h[1][1]) + (h[1][2] + h[1][3]));
}

// The vectors the pair products run on: all eight lanes, or (where the
// including file defines VORNA_GRAM_HALF_STEPS) two halves of four, for
// AVX2: GCC 12 keeps eight-lane sums there in memory and moves them through
// general registers on every step. The sums per lane are the same.
#ifdef VORNA_GRAM_HALF_STEPS
typedef GramHalf GramStep;
#else
typedef GramLanes GramStep;
#endif
constexpr size_t kStepLanes = sizeof(GramStep) / sizeof(double);
constexpr size_t kSteps = kGramLanes / kStepLanes;

VORNA_SIMD_TARGET inline void gram_load_step(GramStep& v, const double* p) noexcept {
    __builtin_memcpy(&v, p, sizeof v);
}

// The eight lanes the steps hold, added in the fixed order.
VORNA_SIMD_TARGET inline double gram_add_steps(const GramStep* s) noexcept {
    double l[kGramLanes];
    __builtin_memcpy(l, s, sizeof l);
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
}

// `v` where the mask is set, +0.0 elsewhere (the bits of a select).
#define VORNA_GRAM_KEEP(v, m) ((GramHalf)((GramHalfMask)(v) & (m)))

// Column i: count, scale and mean of its numbers in the window, then its
// values centred on that mean (0 where absent), its presence, its absent
// rows when few, and the sums of the centred values and their squares.
VORNA_SIMD_TARGET inline void gram_prepare_column(const PairGramJob& job, size_t i) noexcept {
    double* x = job.values + i * job.stride;
    double* y = job.centred + i * job.stride;
    double* p = job.presence + i * job.stride;
    for (size_t r = job.rows; r < job.stride; ++r) x[r] = __builtin_nan("");
    const GramHalfMask magnitude = GramHalfMask{} + INT64_MAX;
    const GramHalf zero = {};
    const GramHalf one = zero + 1.0;
    GramHalf c[2] = {}, s[2] = {}, top[2] = {};
    for (size_t r = 0; r < job.stride; r += kGramLanes) {
        for (size_t h = 0; h < 2; ++h) {
            GramHalf u;
            gram_load_half(u, x + r + h * kGramHalf);
            const GramHalfMask both = u == u;
            c[h] += VORNA_GRAM_KEEP(one, both);
            s[h] += VORNA_GRAM_KEEP(u, both);
            const GramHalf a = (GramHalf)((GramHalfMask)u & magnitude & both);
            const GramHalfMask up = a > top[h];
            top[h] = (GramHalf)(((GramHalfMask)a & up) | ((GramHalfMask)top[h] & ~up));
        }
    }
    const double count = gram_add_halves(c);
    job.count[i] = static_cast<int64_t>(count);
    if (count == 0) return;
    double t = 0;
    for (size_t l = 0; l < kGramLanes; ++l) {
        const double v = top[l / kGramHalf][l % kGramHalf];
        t = v > t ? v : t;
    }
    const int32_t scale = moment_scale_for(t);
    const double f = gram_scale_factor(scale);
    job.scale[i] = scale;
    double sum = gram_add_halves(s);
    if (f != 1.0) {
        s[0] = s[1] = zero;
        for (size_t r = 0; r < job.stride; r += kGramLanes) {
            for (size_t h = 0; h < 2; ++h) {
                GramHalf u;
                gram_load_half(u, x + r + h * kGramHalf);
                s[h] += VORNA_GRAM_KEEP(u * f, u == u);
            }
        }
        sum = gram_add_halves(s);
    }
    const double shift = sum / count;
    job.shift[i] = shift;
    GramHalf d[2] = {}, q[2] = {};
    for (size_t r = 0; r < job.stride; r += kGramLanes) {
        for (size_t h = 0; h < 2; ++h) {
            GramHalf u;
            gram_load_half(u, x + r + h * kGramHalf);
            const GramHalfMask both = u == u;
            const GramHalf v = VORNA_GRAM_KEEP(u * f - shift, both);
            gram_store_half(y + r + h * kGramHalf, v);
            gram_store_half(p + r + h * kGramHalf, VORNA_GRAM_KEEP(one, both));
            d[h] += v;
            q[h] += v * v;
        }
    }
    job.sum[i] = gram_add_halves(d);
    job.square_sum[i] = gram_add_halves(q);
    const size_t room = job.stride / kGramFewAbsent;
    int32_t* absent = job.absent + i * room;
    const size_t missing = job.rows - static_cast<size_t>(count);
    if (missing > room) {
        job.absent_count[i] = -1;
        return;
    }
    int32_t k = 0;
    for (size_t r = 0; r < job.rows && static_cast<size_t>(k) < missing; ++r)
        if (p[r] == 0) absent[k++] = static_cast<int32_t>(r);
    job.absent_count[i] = k;
}

// Column pair (i, j)'s running record.
inline PairMoments& gram_record(const PairGramJob& job, size_t i, size_t j) noexcept {
    if (job.position == nullptr) {
        return job.pairs[pair_index(static_cast<int64_t>(i), static_cast<int64_t>(j),
                                    static_cast<int64_t>(job.columns))];
    }
    return job.pairs[pair_index(job.position[i], job.position[j],
                                static_cast<int64_t>(job.position_columns))];
}

// The pair's window record from its sums over the rows both columns have
// (columns centred on their own means), merged into its running record.
// False, with nothing merged, when the pair's rows sit so far from a
// column's mean that less than half of their sum of squares is spread:
// the record would lose digits that centring on the pair's own means
// keeps (say a column's outliers all in rows the other column misses).
VORNA_SIMD_TARGET inline bool gram_merge_pair(const PairGramJob& job, size_t i, size_t j,
                                              double n, double sx, double sy, double sxx,
                                              double syy, double sxy) noexcept {
    if (n == 0) return true;
    const double ex = sx / n;  // the pair's mean minus the column's, up to rounding
    const double ey = sy / n;
    const double m2_a = sxx - sx * ex;
    const double m2_b = syy - sy * ey;
    if (m2_a < 0.5 * sxx || m2_b < 0.5 * syy) return false;
    PairMoments block;
    block.n = static_cast<int64_t>(n);
    block.scale_a = job.scale[i];
    block.scale_b = job.scale[j];
    block.m2_a = m2_a;
    block.m2_b = m2_b;
    block.co_moment = sxy - sx * ey;
    two_sum(job.shift[i], ex, block.mean_a, block.mean_low_a);
    two_sum(job.shift[j], ey, block.mean_b, block.mean_low_b);
    gram_record(job, i, j).merge(block);
    return true;
}

// Both columns miss few rows: the whole sums less the values of the rows
// the other column misses (where both miss, the value is already 0). False,
// with nothing merged, when those rows held over half a column's squares:
// the difference would then lose digits the masked products keep.
VORNA_SIMD_TARGET inline bool gram_pair_few_absent(const PairGramJob& job, size_t i, size_t j,
                                                   double sxy) noexcept {
    const size_t room = job.stride / kGramFewAbsent;
    const double* xa = job.centred + i * job.stride;
    const double* xb = job.centred + j * job.stride;
    const double* pa = job.presence + i * job.stride;
    const int32_t* absent_a = job.absent + i * room;
    const int32_t* absent_b = job.absent + j * room;
    const int32_t ka = job.absent_count[i], kb = job.absent_count[j];
    double sx = job.sum[i], sxx = job.square_sum[i];
    int64_t both_missing = 0;
    for (int32_t k = 0; k < kb; ++k) {
        const double v = xa[absent_b[k]];
        sx -= v;
        sxx -= v * v;
        both_missing += pa[absent_b[k]] == 0 ? 1 : 0;
    }
    double sy = job.sum[j], syy = job.square_sum[j];
    for (int32_t k = 0; k < ka; ++k) {
        const double v = xb[absent_a[k]];
        sy -= v;
        syy -= v * v;
    }
    if (sxx < 0.5 * job.square_sum[i] || syy < 0.5 * job.square_sum[j]) return false;
    const int64_t n = static_cast<int64_t>(job.rows) - ka - kb + both_missing;
    return gram_merge_pair(job, i, j, static_cast<double>(n), sx, sy, sxx, syy, sxy);
}

// Some column misses many rows: the pair's count, sums and squares as
// products with the presence of the other column. False as for
// gram_merge_pair.
VORNA_SIMD_TARGET inline bool gram_pair_masked(const PairGramJob& job, size_t i, size_t j,
                                               double sxy) noexcept {
    const double* xa = job.centred + i * job.stride;
    const double* xb = job.centred + j * job.stride;
    const double* pa = job.presence + i * job.stride;
    const double* pb = job.presence + j * job.stride;
    GramStep n[kSteps] = {}, sx[kSteps] = {}, sy[kSteps] = {}, sxx[kSteps] = {}, syy[kSteps] = {};
    for (size_t r = 0; r < job.stride; r += kGramLanes) {
        for (size_t h = 0; h < kSteps; ++h) {
            const size_t at = r + h * kStepLanes;
            GramStep a, b, ma, mb;
            gram_load_step(a, xa + at);
            gram_load_step(b, xb + at);
            gram_load_step(ma, pa + at);
            gram_load_step(mb, pb + at);
            n[h] += ma * mb;
            sx[h] += a * mb;
            sy[h] += ma * b;
            sxx[h] += (a * a) * mb;
            syy[h] += ma * (b * b);
        }
    }
    return gram_merge_pair(job, i, j, gram_add_steps(n), gram_add_steps(sx), gram_add_steps(sy),
                           gram_add_steps(sxx), gram_add_steps(syy), sxy);
}

inline bool gram_scaled(int32_t scale) noexcept { return scale != 0 && scale != kZeroScale; }

// The pair's rows through the per-pair feeder: two passes over its own
// rows, centred on its own means, at its own scales.
VORNA_SIMD_TARGET inline void gram_pair_alone(const PairGramJob& job, size_t i,
                                              size_t j) noexcept {
    const PairStream s{&gram_record(job, i, j), job.values + i * job.stride,
                       job.values + j * job.stride};
    feed_pair_block(s, job.rows);
}

VORNA_SIMD_TARGET inline void gram_finish_pair(const PairGramJob& job, size_t i, size_t j,
                                               double sxy) noexcept {
    if (gram_scaled(job.scale[i]) || gram_scaled(job.scale[j])) {
        gram_pair_alone(job, i, j);
        return;
    }
    if (job.absent_count[i] >= 0 && job.absent_count[j] >= 0 &&
        gram_pair_few_absent(job, i, j, sxy))
        return;
    if (!gram_pair_masked(job, i, j, sxy)) gram_pair_alone(job, i, j);
}

constexpr size_t kTileA = VORNA_GRAM_TILE_A;
constexpr size_t kTileB = VORNA_GRAM_TILE_B;

// Products of the centred values of columns live[a0..] with live[b0..],
// then each pair (first < second) finished. Past the end of `live` a tile
// repeats its last column, whose products are dropped.
VORNA_SIMD_TARGET inline void gram_tile(const PairGramJob& job, const int32_t* live,
                                        size_t n_live, size_t a0, size_t b0) noexcept {
    size_t ia[kTileA], ib[kTileB];
    const double* xa[kTileA];
    const double* xb[kTileB];
    for (size_t u = 0; u < kTileA; ++u) {
        ia[u] = static_cast<size_t>(live[std::min(a0 + u, n_live - 1)]);
        xa[u] = job.centred + ia[u] * job.stride;
    }
    for (size_t v = 0; v < kTileB; ++v) {
        ib[v] = static_cast<size_t>(live[std::min(b0 + v, n_live - 1)]);
        xb[v] = job.centred + ib[v] * job.stride;
    }
    GramStep acc[kTileA][kTileB][kSteps] = {};
    for (size_t r = 0; r < job.stride; r += kGramLanes) {
        for (size_t h = 0; h < kSteps; ++h) {
            const size_t at = r + h * kStepLanes;
            GramStep a[kTileA], b[kTileB];
            for (size_t u = 0; u < kTileA; ++u) gram_load_step(a[u], xa[u] + at);
            for (size_t v = 0; v < kTileB; ++v) gram_load_step(b[v], xb[v] + at);
            for (size_t u = 0; u < kTileA; ++u)
                for (size_t v = 0; v < kTileB; ++v) acc[u][v][h] += a[u] * b[v];
        }
    }
    for (size_t u = 0; u < kTileA && a0 + u < n_live; ++u)
        for (size_t v = 0; v < kTileB && b0 + v < n_live; ++v)
            if (a0 + u < b0 + v) gram_finish_pair(job, ia[u], ib[v], gram_add_steps(acc[u][v]));
}

VORNA_SIMD_TARGET inline void feed_pair_gram_body(const PairGramJob& job) noexcept {
    if (job.rows == 0) return;
    size_t n_live = 0;
    for (size_t i = 0; i < job.columns; ++i) {
        gram_prepare_column(job, i);
        if (job.count[i] > 0) job.live[n_live++] = static_cast<int32_t>(i);
    }
    if (n_live < 2) return;
    // Tiles on and above the diagonal, in an order that does not touch a
    // pair twice.
    for (size_t a0 = 0; a0 < n_live; a0 += kTileA)
        for (size_t b0 = a0 / kTileB * kTileB; b0 < n_live; b0 += kTileB)
            gram_tile(job, job.live, n_live, a0, b0);
}

#undef VORNA_GRAM_KEEP
