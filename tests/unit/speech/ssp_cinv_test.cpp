/*
 * Checks complex matrix inversion for the orders in kOrders, plus the helpers for division and
 * magnitude. Matrices are flat vectors in column-major order, element (i, j) at i + n * j.
 * ssp_cinv_for_order picks a function by order, which reads one array and writes the inverse to a
 * second; the factors it leaves behind can be read through ssp_cinv_factors. Where the arithmetic
 * is exact the tests demand equal values, and elsewhere residual() measures how far A * Y is from
 * the identity.
 */
#include "ssp_cinv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

const int kOrders[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 16, 18, 24, 30};

using M = std::vector<ssp_cfloat>;

M identity(int n)
{
    M m((size_t)(n * n), ssp_cfloat{0, 0});
    for (int i = 0; i < n; i++)
        m[(size_t)(i + n * i)] = {1, 0};
    return m;
}

// Compares with !=, so +0 and -0 count as equal and a NaN makes the result false. b must be at
// least as long as a.
bool sameBits(const M& a, const M& b)
{
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].re != b[i].re || a[i].im != b[i].im)
            return false;
    return true;
}

TEST(SspCinv, MembersExistOnlyForTheListedOrders)
{
    // -1 to 32 covers a negative order, zero, gaps such as 11 and values past 30. The later tests
    // call the returned pointer unchecked, so they must stay with listed orders.
    for (int n = -1; n <= 32; n++) {
        bool listed = false;
        for (int o : kOrders)
            listed |= o == n;
        EXPECT_EQ(ssp_cinv_for_order(n) != nullptr, listed) << n;
    }
    EXPECT_EQ(ssp_cinv_for_order(4), &ssp_cinv4);
}

TEST(SspCinv, IdentityAndPermutationGiveExactResults)
{
    std::mt19937 rng(3);
    for (int n : kOrders) {
        ssp_cinv_fn f = ssp_cinv_for_order(n);
        // The 9s in y would betray an element the function failed to write; keep shows that the
        // input survives the call.
        M x = identity(n), y((size_t)(n * n), ssp_cfloat{9, 9});
        M keep = x;
        f(x.data(), y.data());
        EXPECT_TRUE(sameBits(x, keep)) << n;
        for (int i = 0; i < n * n; i++) {
            // Zeros may carry a negative sign: compare values, not bits.
            EXPECT_EQ(y[i].re, x[i].re) << n << " " << i;
            EXPECT_EQ(y[i].im, x[i].im) << n << " " << i;
        }
        // A random permutation matrix gives its transpose.
        std::vector<int> perm(n);
        for (int i = 0; i < n; i++)
            perm[i] = i;
        std::shuffle(perm.begin(), perm.end(), rng);
        M p((size_t)(n * n), ssp_cfloat{0, 0});
        // Column j gets its 1 in row perm[j]. With perm {2, 0, 1} the ones are at (2,0), (0,1) and
        // (1,2), and the inverse has them at (0,2), (1,0) and (2,1).
        for (int j = 0; j < n; j++)
            p[(size_t)(perm[j] + n * j)] = {1, 0};
        f(p.data(), y.data());
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                ssp_cfloat t = p[(size_t)(j + n * i)];
                EXPECT_EQ(y[(size_t)(i + n * j)].re, t.re) << n;
                EXPECT_EQ(y[(size_t)(i + n * j)].im, t.im) << n;
            }
    }
}

TEST(SspCinv, DiagonalGivesReciprocals)
{
    const ssp_cfloat d[4] = {{2, 0}, {0, 4}, {1, 1}, {-8, 0}};
    // Worked reciprocals: 1 / 4i = -0.25i and 1 / (1 + i) = (1 - i) / 2. The non-zero parts are
    // powers of two, so float holds them exactly.
    const ssp_cfloat r[4] = {{0.5f, 0}, {0, -0.25f}, {0.5f, -0.5f}, {-0.125f, 0}};
    for (int n : {4, 5, 8, 30}) {
        M x((size_t)(n * n), ssp_cfloat{0, 0}), y((size_t)(n * n));
        for (int i = 0; i < n; i++)
            x[(size_t)(i + n * i)] = i < 4 ? d[i] : ssp_cfloat{1, 0};
        ssp_cinv_for_order(n)(x.data(), y.data());
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(y[(size_t)(i + n * i)].re, r[i].re) << n << " " << i;
            EXPECT_EQ(y[(size_t)(i + n * i)].im, r[i].im) << n << " " << i;
        }
    }
    // The closed forms give the same reciprocals within rounding.
    for (int n : {2, 3}) {
        M x((size_t)(n * n), ssp_cfloat{0, 0}), y((size_t)(n * n));
        // Takes d[1] onwards: order 2 gets 4i and 1 + i, order 3 also -8.
        for (int i = 0; i < n; i++)
            x[(size_t)(i + n * i)] = d[i + 1];
        ssp_cinv_for_order(n)(x.data(), y.data());
        for (int i = 0; i < n; i++) {
            EXPECT_NEAR(y[(size_t)(i + n * i)].re, r[i + 1].re, 1e-7) << n;
            EXPECT_NEAR(y[(size_t)(i + n * i)].im, r[i + 1].im, 1e-7) << n;
        }
    }
}

TEST(SspCinv, ZeroMatrixOfAnLuMember)
{
    // A singular input shows in the output values: infinity on the diagonal, from dividing 1 by a
    // zero pivot, NaN above it and zeros below. Orders 2 and 3 are not in this list, as they use
    // closed forms.
    for (int n : {4, 6, 12, 30}) {
        M x((size_t)(n * n), ssp_cfloat{0, 0}), y((size_t)(n * n));
        ssp_cinv_for_order(n)(x.data(), y.data());
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                ssp_cfloat v = y[(size_t)(i + n * j)];
                if (i == j) {
                    EXPECT_TRUE(std::isinf(v.re) && v.re > 0) << n << " " << i;
                    EXPECT_EQ(v.im, 0.0f);
                } else if (i < j) {
                    EXPECT_TRUE(std::isnan(v.re) && std::isnan(v.im)) << n << " " << i << "," << j;
                } else {
                    EXPECT_EQ(v.re, 0.0f) << n << " " << i << "," << j;
                    EXPECT_EQ(v.im, 0.0f);
                }
            }
    }
}

std::complex<double> cd(ssp_cfloat a) { return {a.re, a.im}; }

// Sums in double so that its own rounding is small beside the float error being measured.
// std::norm is the squared modulus, hence the root at the end.
double residual(int n, const M& a, const M& y)
{
    // Frobenius norm of A*Y - I.
    double s = 0.0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            std::complex<double> acc = 0.0;
            for (int k = 0; k < n; k++)
                acc += cd(a[(size_t)(i + n * k)]) * cd(y[(size_t)(k + n * j)]);
            if (i == j)
                acc -= 1.0;
            s += std::norm(acc);
        }
    return std::sqrt(s);
}

TEST(SspCinv, PivotMeasuresDifferByMember)
{
    // First column 1.3, 0.9 + 0.9i, then zeros: cabs1 1.8 > 1.3 (row 2 wins for LU and order 2),
    // modulus 1.2728 < 1.3 (row 1 stays for order 3). All must still invert correctly.
    EXPECT_FLOAT_EQ(ssp_cabs1({0.9f, 0.9f}), 1.8f);
    EXPECT_NEAR(ssp_cabs({0.9f, 0.9f}), 1.2727922f, 1e-6);
    for (int n : {2, 3, 4, 5}) {
        M x = identity(n);
        x[0] = {1.3f, 0};
        x[1] = {0.9f, 0.9f};
        x[(size_t)n] = {0.5f, -0.2f};
        M y((size_t)(n * n));
        ssp_cinv_for_order(n)(x.data(), y.data());
        EXPECT_LT(residual(n, x, y), 1e-5) << n;
    }
    // The factors left in the work area show the choice: the LU member moved row 2 (0.9 + 0.9i)
    // up and keeps 1.3 / (0.9 + 0.9i) below it; the order-3 member kept 1.3 on top.
    {
        const int n = 4;
        M x = identity(n);
        x[0] = {1.3f, 0};
        x[1] = {0.9f, 0.9f};
        M y((size_t)(n * n));
        ssp_cinv4(x.data(), y.data());
        // The pointer is fetched once: the inversions below write to the same work area, so each
        // set of factors must be checked before the next call.
        const ssp_cfloat* w = ssp_cinv_factors();
        EXPECT_EQ(w[0].re, 0.9f);
        EXPECT_EQ(w[0].im, 0.9f);
        // 1.3 / (0.9 + 0.9i) is about 0.722 - 0.722i. Taking it from ssp_cdiv gives the same
        // rounding, so the comparison can be exact.
        ssp_cfloat m = ssp_cdiv({1.3f, 0}, {0.9f, 0.9f});
        EXPECT_EQ(w[1].re, m.re);
        EXPECT_EQ(w[1].im, m.im);
        EXPECT_LT(residual(n, x, y), 1e-5);

        M x3 = identity(3);
        x3[0] = {1.3f, 0};
        x3[1] = {0.9f, 0.9f};
        M y3(9);
        ssp_cinv3(x3.data(), y3.data());
        EXPECT_EQ(w[0].re, 1.3f);
        EXPECT_EQ(w[0].im, 0.0f);
        // With the upper row kept the quotient is the other way up, about 0.692 + 0.692i.
        ssp_cfloat m3 = ssp_cdiv({0.9f, 0.9f}, {1.3f, 0});
        EXPECT_EQ(w[1].re, m3.re);
        EXPECT_EQ(w[1].im, m3.im);
        EXPECT_LT(residual(3, x3, y3), 1e-5);

        // Tie: equal cabs1 in column 1 keeps the upper row and records no interchange.
        M t = identity(n);
        t[1] = {0, 1};  // |0| + |1| == |1| + |0|
        ssp_cinv4(t.data(), y.data());
        EXPECT_EQ(w[0].re, 1.0f);
        EXPECT_EQ(w[1].im, 1.0f);  // multiplier i / 1 below the kept pivot
        EXPECT_EQ(y[0].re, 1.0f);
        EXPECT_EQ(y[1].re, 0.0f);
        // The matrix is a unit lower triangle with i below the diagonal, so its inverse has -i
        // there.
        EXPECT_EQ(y[1].im, -1.0f);
    }
}

TEST(SspCinv, CdivSpecialCases)
{
    // The rows vary the divisor: zero, equal real and imaginary size, purely real, purely
    // imaginary, then one part larger than the other. Example: (5 + 5i) / (2 + i) = (5 + 5i)(2 -
    // i) / 5 = 3 + i.
    struct Case {
        ssp_cfloat a, b, want;
    } cases[] = {
        {{0, 3}, {0, 0}, {0, INFINITY}},
        {{3, 0}, {0, 0}, {INFINITY, 0}},
        {{1, 0}, {1, 1}, {0.5f, -0.5f}},
        {{6, 0}, {2, 0}, {3, 0}},
        {{0, 6}, {2, 0}, {0, 3}},
        {{6, 4}, {2, 0}, {3, 2}},
        {{0, 6}, {0, 2}, {3, 0}},
        {{6, 0}, {0, 2}, {0, -3}},
        {{6, 4}, {0, 2}, {2, -3}},
        {{1, 1}, {-1, -1}, {-1, 0}},
        {{5, 5}, {2, 1}, {3, 1}},     // |re| > |im|
        {{5, 5}, {1, 2}, {3, -1}},    // |re| < |im|
    };
    for (const Case& c : cases) {
        ssp_cfloat r = ssp_cdiv(c.a, c.b);
        EXPECT_FLOAT_EQ(r.re, c.want.re) << c.a.re << "," << c.a.im << " / " << c.b.re << "," << c.b.im;
        EXPECT_FLOAT_EQ(r.im, c.want.im) << c.a.re << "," << c.a.im << " / " << c.b.re << "," << c.b.im;
    }
    EXPECT_EQ(ssp_cabs({3, 4}), 5.0f);
    EXPECT_EQ(ssp_cabs({2, 2}), 2.0f * 1.41421354f);
    EXPECT_TRUE(std::isnan(ssp_cabs({NAN, NAN})));
    EXPECT_EQ(ssp_cabs({0, 0}), 0.0f);
}

TEST(SspCinv, RandomHermitianPositiveDefiniteOfEveryOrder)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> g(0.0, 1.0);
    for (int n : kOrders) {
        for (int rep = 0; rep < 5; rep++) {
            // A = B B^H + n I, well conditioned.
            std::vector<std::complex<double>> b((size_t)(n * n));
            for (auto& v : b)
                v = {g(rng), g(rng)};
            M a((size_t)(n * n));
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) {
                    // B B^H is Hermitian with no negative eigenvalue, and adding n to the diagonal
                    // lifts them all to at least n, so no pivot comes near zero. The sums run in
                    // double and are rounded to float once.
                    std::complex<double> s = 0.0;
                    for (int k = 0; k < n; k++)
                        s += b[(size_t)(i + n * k)] * std::conj(b[(size_t)(j + n * k)]);
                    if (i == j)
                        s += (double)n;
                    a[(size_t)(i + n * j)] = {(float)s.real(), (float)s.imag()};
                }
            M keep = a, y((size_t)(n * n));
            ssp_cinv_for_order(n)(a.data(), y.data());
            EXPECT_TRUE(sameBits(a, keep)) << n;
            EXPECT_LT(residual(n, a, y), 1e-3) << "order " << n << " rep " << rep;
        }
    }
}

TEST(SspCinv, GeneralMatricesNeedingPivots)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : kOrders) {
        M a((size_t)(n * n));
        for (auto& v : a)
            v = {u(rng), u(rng)};
        // Diagonals of at most 0.01 would make elimination without row exchanges magnify rounding
        // errors. The bound of 1e-2 is looser than the one above because random matrices can be
        // poorly conditioned.
        for (int i = 0; i < n; i++)
            a[(size_t)(i + n * i)] = {a[(size_t)(i + n * i)].re * 0.01f, 0.0f};  // small diagonal
        M y((size_t)(n * n));
        ssp_cinv_for_order(n)(a.data(), y.data());
        EXPECT_LT(residual(n, a, y), 1e-2) << n;
    }
}

} // namespace
