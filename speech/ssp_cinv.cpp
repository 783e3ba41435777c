/*
 * Inverts small complex matrices of fixed order, stored column by column, from x into y. Order 2
 * uses a closed form, order 3 a written-out elimination, and the larger orders one LU template
 * that factors, solves forward and then back. ssp_cinv_for_order picks the routine for an order.
 * From order 3 up all routines work in one static buffer, so calls must not overlap between
 * threads, and the factors read through ssp_cinv_factors last only until the next such call. A
 * singular matrix is not reported and shows up as infinities or NaN in y.
 */
#include "ssp_cinv.h"

#include <cmath>
#include <cstdint>

// Working copy of x and, after a call, its factors; shared by every member of order 3 and up.
static ssp_cfloat ssp_cinv_work[900];

// The layout is that of the last order used: entry (r, c) of order N lies at r + N * c, counted
// from 0, with rows in pivoted order. Order 2 leaves the buffer alone.
const ssp_cfloat* ssp_cinv_factors()
{
    return ssp_cinv_work;
}

ssp_cfloat ssp_cdiv(ssp_cfloat a, ssp_cfloat b)
{
    // A zero part is handled apart so that the result keeps an exact 0 there. A real number
    // divided by zero then gives an infinity with imaginary part 0 instead of NaN.
    if (b.im == 0.0f) {
        if (a.im == 0.0f)
            return {a.re / b.re, 0.0f};
        if (a.re == 0.0f)
            return {0.0f, a.im / b.re};
        return {a.re / b.re, a.im / b.re};
    }
    if (b.re == 0.0f) {
        if (a.re == 0.0f)
            return {a.im / b.im, 0.0f};
        if (a.im == 0.0f)
            return {0.0f, -(a.re / b.im)};
        return {a.im / b.im, -(a.re / b.im)};
    }
    float r = std::fabs(b.re);
    float i = std::fabs(b.im);
    // Scaling by the ratio of the parts avoids squaring b, which could overflow or underflow. For
    // 1 / (4 + 2i): s = 0.5, d = 5, result 0.2 - 0.1i.
    if (r > i) {
        float s = b.im / b.re;
        float d = b.re + s * b.im;
        return {(a.re + s * a.im) / d, (a.im - s * a.re) / d};
    }
    // With equal magnitudes the ratio is 1 or -1, so halves carrying the signs of b replace it.
    // For 1 / (2 + 2i): 0.5 / 2 gives 0.25 - 0.25i.
    if (r == i) {
        float sr = b.re > 0.0f ? 0.5f : -0.5f;
        float si = b.im > 0.0f ? 0.5f : -0.5f;
        return {(a.re * sr + a.im * si) / r, (a.im * sr - a.re * si) / r};
    }
    float s = b.re / b.im;
    float d = b.im + s * b.re;
    return {(s * a.re + a.im) / d, (s * a.im - a.re) / d};
}

// A cheap size measure for choosing pivots, without a square root. It lies between the modulus and
// 1.42 times the modulus.
float ssp_cabs1(ssp_cfloat z)
{
    return std::fabs(z.re) + std::fabs(z.im);
}

// Divides by the larger part before squaring, so large values do not overflow on the way. For 3 +
// 4i: q = 0.75, the root is 1.25 and the result 5.
float ssp_cabs(ssp_cfloat z)
{
    float a = std::fabs(z.re);
    float b = std::fabs(z.im);
    if (a < b) {
        float q = a / b;
        return b * std::sqrt(q * q + 1.0f);
    }
    if (a > b) {
        float q = b / a;
        return a * std::sqrt(q * q + 1.0f);
    }
    // Reached when the parts are equal or one is NaN. A NaN in b is returned here and one in a
    // passes through the product below; equal parts, 0 + 0i included, avoid a division of 0 by 0.
    if (std::isnan(b))
        return NAN;
    return a * 1.41421354f;
}

// ---------------------------------------------------------------------------------------------
// Order 2: closed form with double-precision intermediates.

namespace {

struct cd {
    double re;
    double im;
};

cd mul(cd a, cd b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
cd widen(ssp_cfloat a) { return {(double)a.re, (double)a.im}; }
// Rounds to single precision, which ssp_cinv2 does only once per result, at the end.
ssp_cfloat narrow(cd a) { return {(float)a.re, (float)a.im}; }

// Quotient by a pivot taken from the input: the component ratio and the quotients of the
// zero-component cases are single-precision divisions, the rest is carried in double.
cd div_by_pivot(cd a, ssp_cfloat b)
{
    if (b.im == 0.0f) {
        if (a.im == 0.0)
            return {(double)((float)a.re / b.re), 0.0};
        if (a.re == 0.0)
            return {0.0, (double)((float)a.im / b.re)};
        return {(double)((float)a.re / b.re), (double)((float)a.im / b.re)};
    }
    if (b.re == 0.0f) {
        if (a.re == 0.0)
            return {(double)((float)a.im / b.im), 0.0};
        if (a.im == 0.0)
            return {0.0, -(double)((float)a.re / b.im)};
        return {(double)((float)a.im / b.im), -(double)((float)a.re / b.im)};
    }
    double r = std::fabs((double)b.re);
    double i = std::fabs((double)b.im);
    // Same scaling as in ssp_cdiv, but the ratio is rounded to float before it enters the double
    // arithmetic, so results differ slightly from div_double.
    if (r > i) {
        double s = (double)(b.im / b.re);
        double d = (double)b.re + s * (double)b.im;
        return {(a.re + s * a.im) / d, (a.im - s * a.re) / d};
    }
    if (r == i) {
        double sr = b.re > 0.0f ? 0.5 : -0.5;
        double si = b.im > 0.0f ? 0.5 : -0.5;
        return {(a.re * sr + a.im * si) / r, (a.im * sr - a.re * si) / r};
    }
    double s = (double)(b.re / b.im);
    double d = (double)b.im + s * (double)b.re;
    return {(s * a.re + a.im) / d, (s * a.im - a.re) / d};
}

// The careful quotient carried out wholly in double precision.
cd div_double(cd a, cd b)
{
    if (b.im == 0.0) {
        if (a.im == 0.0)
            return {a.re / b.re, 0.0};
        if (a.re == 0.0)
            return {0.0, a.im / b.re};
        return {a.re / b.re, a.im / b.re};
    }
    if (b.re == 0.0) {
        if (a.re == 0.0)
            return {a.im / b.im, 0.0};
        if (a.im == 0.0)
            return {0.0, -(a.re / b.im)};
        return {a.im / b.im, -(a.re / b.im)};
    }
    double r = std::fabs(b.re);
    double i = std::fabs(b.im);
    if (r > i) {
        double s = b.im / b.re;
        double d = b.re + s * b.im;
        return {(a.re + s * a.im) / d, (a.im - s * a.re) / d};
    }
    if (r == i) {
        double sr = b.re > 0.0 ? 0.5 : -0.5;
        double si = b.im > 0.0 ? 0.5 : -0.5;
        return {(a.re * sr + a.im * si) / r, (a.im * sr - a.re * si) / r};
    }
    double s = b.re / b.im;
    double d = b.im + s * b.re;
    return {(s * a.re + a.im) / d, (s * a.im - a.re) / d};
}

} // namespace

void ssp_cinv2(const ssp_cfloat* x, ssp_cfloat* y)
{
    // The inputs are copied before y is written, so x and y may be the same array here.
    const ssp_cfloat x11 = x[0], x21 = x[1], x12 = x[2], x22 = x[3];
    const cd one{1.0, 0.0};
    const cd negX12{-(double)x12.re, -(double)x12.im};
    // The larger entry of the first column becomes the pivot, which keeps the ratio r small and
    // avoids dividing by a zero x11 when x21 is not zero.
    if (ssp_cabs1(x21) > ssp_cabs1(x11)) {
        cd r = div_by_pivot(widen(x11), x21);
        cd rx22 = mul(r, widen(x22));
        // The determinant is x21 * (r * x22 - x12), so each result is a cofactor divided by x21
        // and multiplied by t.
        cd t = div_double(one, {rx22.re - (double)x12.re, rx22.im - (double)x12.im});
        ssp_cfloat tf = narrow(t);
        y[0] = narrow(mul(div_by_pivot(widen(x22), x21), t));
        y[1] = {-tf.re, -tf.im};
        y[2] = narrow(mul(div_by_pivot(negX12, x21), t));
        y[3] = narrow(mul(r, t));
    } else {
        // With rows (2, 1) and (1, 1): r = 0.5, t = 1 / (1 - 0.5) = 2, and the inverse has rows
        // (1, -1) and (-1, 2).
        cd r = div_by_pivot(widen(x21), x11);
        cd rx12 = mul(r, widen(x12));
        cd t = div_double(one, {(double)x22.re - rx12.re, (double)x22.im - rx12.im});
        y[0] = narrow(mul(div_by_pivot(widen(x22), x11), t));
        y[1] = narrow(mul({-r.re, -r.im}, t));
        y[2] = narrow(mul(div_by_pivot(negX12, x11), t));
        y[3] = narrow(t);
    }
}

// ---------------------------------------------------------------------------------------------
// Order 3: closed-form elimination, pivots chosen by modulus.

void ssp_cinv3(const ssp_cfloat* x, ssp_cfloat* y)
{
    ssp_cfloat* w = ssp_cinv_work;
    // Row and column count from 1 here, in column order.
    auto W = [w](int i, int j) -> ssp_cfloat& { return w[(i - 1) + 3 * (j - 1)]; };
    auto swapRows = [&](int a, int b) {
        for (int j = 1; j <= 3; j++) {
            ssp_cfloat t = W(a, j);
            W(a, j) = W(b, j);
            W(b, j) = t;
        }
    };
    for (int i = 0; i < 9; i++)
        w[i] = x[i];
    // cA, cB and cC name the original row now standing in rows 1, 2 and 3. Solving for the unit
    // vector of a pivoted row gives the inverse's column with that original number.
    int cA = 1, cB = 2, cC = 3;
    float m1 = ssp_cabs(x[0]), m2 = ssp_cabs(x[1]), m3 = ssp_cabs(x[2]);
    if (m2 > m1 && m2 > m3) {
        cA = 2;
        cB = 1;
        swapRows(1, 2);
    } else if (m3 > m1) {
        cA = 3;
        cC = 1;
        swapRows(1, 3);
    }
    // The multipliers replace the entries they eliminate, so the buffer ends up holding both
    // factors.
    W(2, 1) = ssp_cdiv(W(2, 1), W(1, 1));
    W(3, 1) = ssp_cdiv(W(3, 1), W(1, 1));
    W(2, 2) = ssp_csub(W(2, 2), ssp_cmul(W(2, 1), W(1, 2)));
    W(3, 2) = ssp_csub(W(3, 2), ssp_cmul(W(3, 1), W(1, 2)));
    W(2, 3) = ssp_csub(W(2, 3), ssp_cmul(W(2, 1), W(1, 3)));
    W(3, 3) = ssp_csub(W(3, 3), ssp_cmul(W(3, 1), W(1, 3)));
    // Second pivot choice. Whole rows are swapped, so the multipliers in column 1 move along with
    // their row.
    if (ssp_cabs(W(3, 2)) > ssp_cabs(W(2, 2))) {
        int t = cB;
        cB = cC;
        cC = t;
        swapRows(2, 3);
    }
    W(3, 2) = ssp_cdiv(W(3, 2), W(2, 2));
    W(3, 3) = ssp_csub(W(3, 3), ssp_cmul(W(3, 2), W(2, 3)));

    auto Y = [y](int i, int j) -> ssp_cfloat& { return y[(i - 1) + 3 * (j - 1)]; };
    const ssp_cfloat one{1.0f, 0.0f};
    auto neg = [](ssp_cfloat a) { return ssp_cfloat{-a.re, -a.im}; };

    // Each block solves one column from the bottom up: t1 is row 3, t2 row 2, and row 1 follows
    // from both. This one has the right-hand side (1, 0, 0), whose forward substitution is folded
    // into the numerators.
    ssp_cfloat t1 = ssp_cdiv(ssp_csub(ssp_cmul(W(3, 2), W(2, 1)), W(3, 1)), W(3, 3));
    ssp_cfloat t2 = ssp_cdiv(neg(ssp_cadd(W(2, 1), ssp_cmul(W(2, 3), t1))), W(2, 2));
    Y(1, cA) = ssp_cdiv(ssp_csub(ssp_csub(one, ssp_cmul(W(1, 2), t2)), ssp_cmul(W(1, 3), t1)), W(1, 1));
    Y(2, cA) = t2;
    Y(3, cA) = t1;

    // Right-hand side (0, 1, 0): forward substitution leaves 1 in row 2 and -W(3, 2) in row 3.
    t1 = ssp_cdiv(neg(W(3, 2)), W(3, 3));
    t2 = ssp_cdiv(ssp_csub(one, ssp_cmul(W(2, 3), t1)), W(2, 2));
    Y(1, cB) = ssp_cdiv(neg(ssp_cadd(ssp_cmul(W(1, 2), t2), ssp_cmul(W(1, 3), t1))), W(1, 1));
    Y(2, cB) = t2;
    Y(3, cB) = t1;

    // Right-hand side (0, 0, 1), which forward substitution leaves unchanged.
    t1 = ssp_cdiv(one, W(3, 3));
    t2 = ssp_cdiv(neg(ssp_cmul(W(2, 3), t1)), W(2, 2));
    Y(1, cC) = ssp_cdiv(neg(ssp_cadd(ssp_cmul(W(1, 2), t2), ssp_cmul(W(1, 3), t1))), W(1, 1));
    Y(2, cC) = t2;
    Y(3, cC) = t1;
}

// ---------------------------------------------------------------------------------------------
// Orders 4 and up: LU factorisation with partial pivoting, then a column-by-column solve.

namespace {

// Factors the work area in place; ipiv receives the pivot rows (1-based).
template <int N>
void ssp_clu_factor(int8_t* ipiv)
{
    ssp_cfloat* w = ssp_cinv_work;
    auto W = [w](int i, int j) -> ssp_cfloat& { return w[(i - 1) + N * (j - 1)]; };
    // A step without a swap keeps its own number, and the last entry is always N because the loop
    // below stops at N - 1.
    for (int j = 1; j <= N; j++)
        ipiv[j - 1] = (int8_t)j;
    for (int j = 1; j < N; j++) {
        // The largest entry on or below the diagonal becomes the pivot, and on a tie the upper row
        // wins. This bounds the multipliers and limits rounding growth.
        int best = j;
        float bestM = ssp_cabs1(W(j, j));
        for (int r = j + 1; r <= N; r++) {
            float m = ssp_cabs1(W(r, j));
            if (m > bestM) {
                best = r;
                bestM = m;
            }
        }
        // If the whole column is zero there is nothing to eliminate. The zero stays on the
        // diagonal, and the back substitution later divides by it.
        if (!ssp_cis_zero(W(best, j))) {
            if (best != j) {
                ipiv[j - 1] = (int8_t)best;
                // All columns are swapped, including the multipliers already stored on the left,
                // so the lower factor matches the final row order.
                for (int c = 1; c <= N; c++) {
                    ssp_cfloat t = W(j, c);
                    W(j, c) = W(best, c);
                    W(best, c) = t;
                }
            }
            for (int r = j + 1; r <= N; r++)
                W(r, j) = ssp_cdiv(W(r, j), W(j, j));
        }
        // Subtract the pivot row's share from the remaining columns. The multipliers must be final
        // by now, so the division above has to come first.
        for (int k = j + 1; k <= N; k++) {
            ssp_cfloat u = W(j, k);
            if (ssp_cis_zero(u))
                continue;
            // u times (-1 + 0i) as a complex product, so that an infinite part gives NaN.
            ssp_cfloat t{-u.re - u.im * 0.0f, u.re * 0.0f - u.im};
            for (int r = j + 1; r <= N; r++)
                W(r, k) = ssp_cadd(W(r, k), ssp_cmul(W(r, j), t));
        }
    }
}

// Back substitution of every column of y against the upper factor in the work area.
template <int N>
void ssp_cupper_solve(ssp_cfloat* y)
{
    const ssp_cfloat* w = ssp_cinv_work;
    for (int c = 1; c <= N; c++) {
        ssp_cfloat* col = y + N * (c - 1);
        // Once row k is solved, its share is removed from the rows above. Zero entries are
        // skipped, which saves work and leaves a zero untouched even when the pivot is zero.
        for (int k = N; k >= 1; k--) {
            if (ssp_cis_zero(col[k - 1]))
                continue;
            col[k - 1] = ssp_cdiv(col[k - 1], w[(k - 1) + N * (k - 1)]);
            const ssp_cfloat yk = col[k - 1];
            for (int r = 1; r < k; r++)
                col[r - 1] = ssp_csub(col[r - 1], ssp_cmul(yk, w[(r - 1) + N * (k - 1)]));
        }
    }
}

template <int N>
void ssp_cinv_lu(const ssp_cfloat* x, ssp_cfloat* y)
{
    static_assert(N >= 4 && N <= 30, "order out of range");
    ssp_cfloat* w = ssp_cinv_work;
    // y is cleared before x is read, entry by entry, so x and y must not overlap. The forward
    // substitution relies on the zeros.
    for (int k = 0; k < N * N; k++) {
        y[k] = ssp_cfloat{0.0f, 0.0f};
        w[k] = x[k];
    }
    int8_t ipiv[N];
    ssp_clu_factor<N>(ipiv);
    int8_t p[N];
    for (int k = 0; k < N; k++)
        p[k] = (int8_t)(k + 1);
    // Replays the swaps to find which original row ended up in each position. For order 4 and
    // pivots 3, 3, 4, 4, p goes from 1 2 3 4 to 3 2 1 4, then 3 1 2 4, then 3 1 4 2.
    for (int k = 1; k < N; k++) {
        int q = ipiv[k - 1];
        if (q > k) {
            int8_t t = p[k - 1];
            p[k - 1] = p[q - 1];
            p[q - 1] = t;
        }
    }
    // Forward substitution on the unit lower factor, column p[k] solving for e_k.
    for (int k = 1; k <= N; k++) {
        ssp_cfloat* col = y + N * (p[k - 1] - 1);
        col[k - 1] = ssp_cfloat{1.0f, 0.0f};
        // Entries above row k are still zero, so the work starts at k. The diagonal of the lower
        // factor is an implied 1 and needs no division.
        for (int j = k; j <= N; j++) {
            const ssp_cfloat yj = col[j - 1];
            if (ssp_cis_zero(yj))
                continue;
            for (int r = j + 1; r <= N; r++)
                col[r - 1] = ssp_csub(col[r - 1], ssp_cmul(yj, w[(r - 1) + N * (j - 1)]));
        }
    }
    // Needs the forward results in y and the factors still intact in the work area.
    ssp_cupper_solve<N>(y);
}

} // namespace

// Each wrapper fixes one order of the template, giving a plain function that ssp_cinv_for_order
// can return.
void ssp_cinv4(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<4>(x, y); }
void ssp_cinv5(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<5>(x, y); }
void ssp_cinv6(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<6>(x, y); }
void ssp_cinv7(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<7>(x, y); }
void ssp_cinv8(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<8>(x, y); }
void ssp_cinv9(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<9>(x, y); }
void ssp_cinv10(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<10>(x, y); }
void ssp_cinv12(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<12>(x, y); }
void ssp_cinv15(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<15>(x, y); }
void ssp_cinv16(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<16>(x, y); }
void ssp_cinv18(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<18>(x, y); }
void ssp_cinv24(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<24>(x, y); }
void ssp_cinv30(const ssp_cfloat* x, ssp_cfloat* y) { ssp_cinv_lu<30>(x, y); }

// Orders without a routine, such as 1, 11 or 20, give nullptr, so the caller must test the result
// before calling it.
ssp_cinv_fn ssp_cinv_for_order(int n)
{
    switch (n) {
    case 2: return ssp_cinv2;
    case 3: return ssp_cinv3;
    case 4: return ssp_cinv4;
    case 5: return ssp_cinv5;
    case 6: return ssp_cinv6;
    case 7: return ssp_cinv7;
    case 8: return ssp_cinv8;
    case 9: return ssp_cinv9;
    case 10: return ssp_cinv10;
    case 12: return ssp_cinv12;
    case 15: return ssp_cinv15;
    case 16: return ssp_cinv16;
    case 18: return ssp_cinv18;
    case 24: return ssp_cinv24;
    case 30: return ssp_cinv30;
    default: return nullptr;
    }
}
