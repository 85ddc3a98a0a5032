// Two doubles worked on at once, with SSE2 where the machine has it: a view's integrals are
// read two neighbouring entries at a time, and two channels are summed at once.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vitralis {

#if defined(__SSE2__)

struct Duo {
    __m128d v;
};
inline Duo MakeDuo(double low, double high)
{
    return {_mm_set_pd(high, low)};
}
inline Duo Both(double value)
{
    return {_mm_set1_pd(value)};
}
inline Duo operator+(Duo a, Duo b)
{
    return {_mm_add_pd(a.v, b.v)};
}
inline Duo operator*(Duo a, Duo b)
{
    return {_mm_mul_pd(a.v, b.v)};
}
inline Duo LoadDuo(const double* p)
{
    return {_mm_loadu_pd(p)};
}
inline void StoreDuo(double* p, Duo a)
{
    _mm_storeu_pd(p, a.v);
}
// Two neighbouring entries, each below 2^31.
inline Duo LoadEntries(const std::uint32_t* p)
{
    return {_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))};
}
// Each one's two halves added: (a.low + a.high, b.low + b.high).
inline Duo Sums(Duo a, Duo b)
{
    return {_mm_add_pd(_mm_unpacklo_pd(a.v, b.v), _mm_unpackhi_pd(a.v, b.v))};
}
inline double Sum(Duo a)
{
    return _mm_cvtsd_f64(_mm_add_sd(a.v, _mm_unpackhi_pd(a.v, a.v)));
}

#else

struct Duo {
    double low;
    double high;
};
inline Duo MakeDuo(double low, double high)
{
    return {low, high};
}
inline Duo Both(double value)
{
    return {value, value};
}
inline Duo operator+(Duo a, Duo b)
{
    return {a.low + b.low, a.high + b.high};
}
inline Duo operator*(Duo a, Duo b)
{
    return {a.low * b.low, a.high * b.high};
}
inline Duo LoadDuo(const double* p)
{
    return {p[0], p[1]};
}
inline void StoreDuo(double* p, Duo a)
{
    p[0] = a.low;
    p[1] = a.high;
}
inline Duo LoadEntries(const std::uint32_t* p)
{
    return {static_cast<double>(p[0]), static_cast<double>(p[1])};
}
inline Duo Sums(Duo a, Duo b)
{
    return {a.low + a.high, b.low + b.high};
}
inline double Sum(Duo a)
{
    return a.low + a.high;
}

#endif

}  // namespace vitralis
