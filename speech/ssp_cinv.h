// Inverses of small square complex matrices (column-major, element (i, j) at (i-1) + n(j-1)).
// One member per supported order; none of them detects a singular input: infinities and NaNs
// come out by plain floating-point arithmetic. The members of order 3 and above share one
// static work area, so at most one call may run at a time in the process.
#pragma once

#include "ssp_types.h"

// y = x^-1 for the member's fixed order; x is left unchanged, x and y must not overlap.
typedef void (*ssp_cinv_fn)(const ssp_cfloat* x, ssp_cfloat* y);

// The member for order n (2..10, 12, 15, 16, 18, 24, 30), or nullptr for any other order.
ssp_cinv_fn ssp_cinv_for_order(int n);

// Careful complex quotient a / b.
ssp_cfloat ssp_cdiv(ssp_cfloat a, ssp_cfloat b);
// |Re z| + |Im z|.
float ssp_cabs1(ssp_cfloat z);
// Modulus of z, scaled to avoid overflow.
float ssp_cabs(ssp_cfloat z);

// The shared work area as the last call of order 3 or above left it (factors, column-major in
// that order): for inspection only.
const ssp_cfloat* ssp_cinv_factors();

void ssp_cinv2(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv3(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv4(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv5(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv6(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv7(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv8(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv9(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv10(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv12(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv15(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv16(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv18(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv24(const ssp_cfloat* x, ssp_cfloat* y);
void ssp_cinv30(const ssp_cfloat* x, ssp_cfloat* y);
