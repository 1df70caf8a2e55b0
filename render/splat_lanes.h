// Four-lane integer and floating operations for the splat, in SSE2 or in
// WebAssembly's SIMD128; GLIMMERFLIGHT_SPLAT_VECTOR says whether either is there.
#ifndef GLIMMERFLIGHT_SPLAT_LANES_H
#define GLIMMERFLIGHT_SPLAT_LANES_H

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define GLIMMERFLIGHT_SPLAT_VECTOR 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define GLIMMERFLIGHT_SPLAT_VECTOR 1
#endif

#if GLIMMERFLIGHT_SPLAT_VECTOR
// The few four-lane operations the vector path takes, each one instruction
// of SSE2 or of WebAssembly's SIMD128 with the same result bit for bit, so
// that the path below is written once and draws the same on both.
namespace lanes {
#if defined(__SSE2__) || defined(_M_X64)
using I32 = __m128i;
using F32 = __m128;
inline I32 load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, I32 v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline I32 splat(int32_t v) { return _mm_set1_epi32(v); }
inline I32 add(I32 a, I32 b) { return _mm_add_epi32(a, b); }
inline I32 sub(I32 a, I32 b) { return _mm_sub_epi32(a, b); }
// a * b for lanes below 65536 each: the 16-bit halves' low and high products.
inline I32 mulSmall(I32 a, I32 b) { return _mm_or_si128(_mm_mullo_epi16(a, b), _mm_slli_epi32(_mm_mulhi_epu16(a, b), 16)); }
inline I32 bitAnd(I32 a, I32 b) { return _mm_and_si128(a, b); }
inline I32 bitOr(I32 a, I32 b) { return _mm_or_si128(a, b); }
// a and not b.
inline I32 andNot(I32 a, I32 b) { return _mm_andnot_si128(b, a); }
inline I32 greater(I32 a, I32 b) { return _mm_cmpgt_epi32(a, b); }
inline I32 equal(I32 a, I32 b) { return _mm_cmpeq_epi32(a, b); }
template <int N>
inline I32 shiftLeft(I32 v) { return _mm_slli_epi32(v, N); }
template <int N>
inline I32 shiftRight(I32 v) { return _mm_srli_epi32(v, N); }
// One bit per lane, lane 0 lowest, for masks of all ones or all zeros.
inline int laneBits(I32 mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask)); }
// mask ? a : b, lane by lane, for masks of all ones or all zeros.
inline I32 select(I32 mask, I32 a, I32 b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
// The lanes of a and b at even positions: a0 a2 b0 b2.
inline I32 evens(I32 a, I32 b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
// The lanes of a and b at odd positions: a1 a3 b1 b3.
inline I32 odds(I32 a, I32 b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}
inline I32 interleaveLow(I32 a, I32 b) { return _mm_unpacklo_epi32(a, b); }
inline I32 interleaveHigh(I32 a, I32 b) { return _mm_unpackhi_epi32(a, b); }
// Float lanes have names of their own: in SIMD128 F32 and I32 are one type.
inline F32 splatF(float v) { return _mm_set1_ps(v); }
inline F32 toFloat(I32 v) { return _mm_cvtepi32_ps(v); }
inline F32 mulF(F32 a, F32 b) { return _mm_mul_ps(a, b); }
inline F32 addF(F32 a, F32 b) { return _mm_add_ps(a, b); }
inline F32 subF(F32 a, F32 b) { return _mm_sub_ps(a, b); }
inline F32 divF(F32 a, F32 b) { return _mm_div_ps(a, b); }
// Truncation toward zero; every caller's values lie far inside 32 bits.
inline I32 truncated(F32 v) { return _mm_cvttps_epi32(v); }
// Four doubles as two pairs.
struct F64 {
    __m128d lo, hi;
};
inline F64 splatD(double v) { return {_mm_set1_pd(v), _mm_set1_pd(v)}; }
inline F64 toDouble(I32 v) { return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)))}; }
// The lanes read as unsigned: 2^32 added where the signed value is negative.
inline F64 toDoubleUnsigned(I32 v) {
    const F64 s = toDouble(v);
    const __m128d zero = _mm_setzero_pd(), wrap = _mm_set1_pd(4294967296.0);
    return {_mm_add_pd(s.lo, _mm_and_pd(_mm_cmplt_pd(s.lo, zero), wrap)),
            _mm_add_pd(s.hi, _mm_and_pd(_mm_cmplt_pd(s.hi, zero), wrap))};
}
inline F64 loadD(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
inline F64 sub(F64 a, F64 b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
// Each double rounded to the nearest float.
inline F32 toFloat(F64 v) { return _mm_movelh_ps(_mm_cvtpd_ps(v.lo), _mm_cvtpd_ps(v.hi)); }
inline F64 mul(F64 a, F64 b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
inline F64 add(F64 a, F64 b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
inline F64 div(F64 a, F64 b) { return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)}; }
inline I32 truncated(F64 v) { return _mm_unpacklo_epi64(_mm_cvttpd_epi32(v.lo), _mm_cvttpd_epi32(v.hi)); }
// v <= limit for four doubles, as four 32-bit masks.
inline I32 atMost(F64 v, double limit) {
    const __m128d l = _mm_set1_pd(limit);
    return evens(_mm_castpd_si128(_mm_cmple_pd(v.lo, l)), _mm_castpd_si128(_mm_cmple_pd(v.hi, l)));
}
// trunc(c * f) lane by lane; the products are channel values, far inside 32 bits.
inline I32 truncatedProduct(float c, F32 f) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(c), f)); }
#else
using I32 = v128_t;
using F32 = v128_t;
inline I32 load(const void* p) { return wasm_v128_load(p); }
inline void store(void* p, I32 v) { wasm_v128_store(p, v); }
inline I32 splat(int32_t v) { return wasm_i32x4_splat(v); }
inline I32 add(I32 a, I32 b) { return wasm_i32x4_add(a, b); }
inline I32 sub(I32 a, I32 b) { return wasm_i32x4_sub(a, b); }
inline I32 mulSmall(I32 a, I32 b) { return wasm_i32x4_mul(a, b); }
inline I32 bitAnd(I32 a, I32 b) { return wasm_v128_and(a, b); }
inline I32 bitOr(I32 a, I32 b) { return wasm_v128_or(a, b); }
inline I32 andNot(I32 a, I32 b) { return wasm_v128_andnot(a, b); }
inline I32 greater(I32 a, I32 b) { return wasm_i32x4_gt(a, b); }
inline I32 equal(I32 a, I32 b) { return wasm_i32x4_eq(a, b); }
template <int N>
inline I32 shiftLeft(I32 v) { return wasm_i32x4_shl(v, N); }
template <int N>
inline I32 shiftRight(I32 v) { return wasm_u32x4_shr(v, N); }
inline int laneBits(I32 mask) { return static_cast<int>(wasm_i32x4_bitmask(mask)); }
inline I32 select(I32 mask, I32 a, I32 b) { return wasm_v128_bitselect(a, b, mask); }
inline I32 evens(I32 a, I32 b) { return wasm_i32x4_shuffle(a, b, 0, 2, 4, 6); }
inline I32 odds(I32 a, I32 b) { return wasm_i32x4_shuffle(a, b, 1, 3, 5, 7); }
inline I32 interleaveLow(I32 a, I32 b) { return wasm_i32x4_shuffle(a, b, 0, 4, 1, 5); }
inline I32 interleaveHigh(I32 a, I32 b) { return wasm_i32x4_shuffle(a, b, 2, 6, 3, 7); }
inline F32 splatF(float v) { return wasm_f32x4_splat(v); }
inline F32 toFloat(I32 v) { return wasm_f32x4_convert_i32x4(v); }
inline F32 mulF(F32 a, F32 b) { return wasm_f32x4_mul(a, b); }
inline F32 addF(F32 a, F32 b) { return wasm_f32x4_add(a, b); }
inline F32 subF(F32 a, F32 b) { return wasm_f32x4_sub(a, b); }
inline F32 divF(F32 a, F32 b) { return wasm_f32x4_div(a, b); }
// V8 spends five instructions and a constant on each saturating conversion.
// Rounding toward zero and adding 1.5 x 2^23 leaves the integer in the low
// mantissa bits, which gives what the conversion gives for every lane inside
// +-2^22 (each caller's values are channel values or their 8-bit quotients).
inline I32 truncated(F32 v) {
    const v128_t magic = wasm_f32x4_splat(12582912.0f);
    return wasm_i32x4_sub(wasm_f32x4_add(wasm_f32x4_trunc(v), magic), magic);
}
struct F64 {
    v128_t lo, hi;
};
inline F64 splatD(double v) { return {wasm_f64x2_splat(v), wasm_f64x2_splat(v)}; }
inline F64 toDouble(I32 v) {
    return {wasm_f64x2_convert_low_i32x4(v), wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(v, v, 2, 3, 0, 1))};
}
inline F64 toDoubleUnsigned(I32 v) {
    return {wasm_f64x2_convert_low_u32x4(v), wasm_f64x2_convert_low_u32x4(wasm_i32x4_shuffle(v, v, 2, 3, 0, 1))};
}
inline F64 loadD(const double* p) { return {wasm_v128_load(p), wasm_v128_load(p + 2)}; }
inline F64 sub(F64 a, F64 b) { return {wasm_f64x2_sub(a.lo, b.lo), wasm_f64x2_sub(a.hi, b.hi)}; }
inline F32 toFloat(F64 v) {
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(v.lo), wasm_f32x4_demote_f64x2_zero(v.hi), 0, 1, 4, 5);
}
inline F64 mul(F64 a, F64 b) { return {wasm_f64x2_mul(a.lo, b.lo), wasm_f64x2_mul(a.hi, b.hi)}; }
inline F64 add(F64 a, F64 b) { return {wasm_f64x2_add(a.lo, b.lo), wasm_f64x2_add(a.hi, b.hi)}; }
inline F64 div(F64 a, F64 b) { return {wasm_f64x2_div(a.lo, b.lo), wasm_f64x2_div(a.hi, b.hi)}; }
// The same with 1.5 x 2^52, whose low 32 mantissa bits then hold the
// integer for every lane inside +-2^51; the splat's depths and quotients are
// far inside 32 bits.
inline I32 truncated(F64 v) {
    const v128_t magic = wasm_f64x2_splat(6755399441055744.0);
    return wasm_i32x4_shuffle(wasm_f64x2_add(wasm_f64x2_trunc(v.lo), magic),
                              wasm_f64x2_add(wasm_f64x2_trunc(v.hi), magic), 0, 2, 4, 6);
}
inline I32 atMost(F64 v, double limit) {
    const v128_t l = wasm_f64x2_splat(limit);
    return evens(wasm_f64x2_le(v.lo, l), wasm_f64x2_le(v.hi, l));
}
// The products are channel values, inside the bounds truncated(F32) needs.
inline I32 truncatedProduct(float c, F32 f) { return truncated(wasm_f32x4_mul(wasm_f32x4_splat(c), f)); }
#endif
}  // namespace lanes
#endif

#endif
