#include "readers/packet/DecodeRunLength.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CARDBLE_RUN_LENGTH_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define CARDBLE_RUN_LENGTH_AVX2 1
#endif
// A 32-bit build for the i686 baseline has no SSE2 at compile time; nearly every processor that
// runs it has, and the literal stretches then take it, chosen when the program runs.
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE2__)
#include <emmintrin.h>
#define CARDBLE_RUN_LENGTH_SSE2_CHOSEN 1
#endif

namespace cardble {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;

#if defined(CARDBLE_RUN_LENGTH_AVX2) || defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
// Where the stretch of literals from p ends (as LiteralEnd), kWindow neighbours at a time, where
// pairsIn(at) sets bit i when byte at + i equals the one after it; the last fewer than kWindow are
// looked at in one window that ends with the input, overlapping the ones looked at before, rather
// than byte by byte. -1: the input is too short for the window, and the caller looks itself.
// Inlined into the callers that choose the instruction set pairsIn needs.
template <std::int32_t kWindow, typename PairsIn>
[[gnu::always_inline]] inline std::int32_t LiteralEndBy(const unsigned char* input, std::int32_t p,
                                                        std::int32_t count, PairsIn pairsIn) {
  for (; p + kWindow + 1 <= count; p += kWindow)
    if (const std::uint32_t pairs = pairsIn(input + p); pairs != 0) return p + __builtin_ctz(pairs);
  // Bytes p to count - 2 may still open a pair; the last byte cannot.
  if (p + 1 >= count) return count;
  if (count < kWindow + 1) return -1;
  const std::int32_t window = count - kWindow - 1;
  const std::uint32_t pairs = pairsIn(input + window) >> (p - window);
  return pairs != 0 ? p + __builtin_ctz(pairs) : count;
}

// The literals from p copied to out (room bytes) in whole groups of 64 as soon as each is found
// to hold no pair, in the same pass: copyGroup(at, to) copies one unless it holds a pair. Answers
// how many it copied, up to the first group holding a pair or too little input or room for
// another. Inlined as LiteralEndBy.
template <typename CopyGroup>
[[gnu::always_inline]] inline std::int32_t CopyLiteralGroups(const unsigned char* input,
                                                             std::int32_t p, std::int32_t count,
                                                             unsigned char* out, std::int32_t room,
                                                             CopyGroup copyGroup) {
  std::int32_t copied = 0;
  while (p + copied + 65 <= count && copied + 64 <= room &&
         copyGroup(input + p + copied, out + copied))
    copied += 64;
  return copied;
}
#endif

#if defined(CARDBLE_RUN_LENGTH_AVX2)
// Sixty-four literals to a group: copies group at `at` to `to` unless it holds a pair (a byte equal
// to the one after it, the 65th byte included), and answers whether it did.
__attribute__((target("avx2"))) bool CopyGroupWide(const unsigned char* at, unsigned char* to) {
  const auto* here = reinterpret_cast<const __m256i*>(at);
  const auto* after = reinterpret_cast<const __m256i*>(at + 1);
  const __m256i low = _mm256_loadu_si256(here);
  const __m256i high = _mm256_loadu_si256(here + 1);
  const __m256i pairs = _mm256_or_si256(_mm256_cmpeq_epi8(low, _mm256_loadu_si256(after)),
                                        _mm256_cmpeq_epi8(high, _mm256_loadu_si256(after + 1)));
  if (_mm256_movemask_epi8(pairs) != 0) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to) + 1, high);
  return true;
}

// On a processor with AVX2, chosen when the program runs (the library is built for the baseline
// instruction set): the literals from p, group by group.
__attribute__((target("avx2"))) std::int32_t CopyLiteralsWide(const unsigned char* input,
                                                              std::int32_t p, std::int32_t count,
                                                              unsigned char* out,
                                                              std::int32_t room) {
  return CopyLiteralGroups(input, p, count, out, room, CopyGroupWide);
}

// The pairs among the thirty-two neighbours from at: bit i is set when byte at + i equals the one
// after it.
__attribute__((target("avx2"))) std::uint32_t PairsIn32(const unsigned char* at) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
}

__attribute__((target("avx2"))) std::int32_t LiteralEndWide(const unsigned char* input,
                                                            std::int32_t p, std::int32_t count) {
  return LiteralEndBy<32>(input, p, count, PairsIn32);
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

#if defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
// The pairs among the sixteen neighbours from at: bit i is set when byte at + i equals the one
// after it.
__attribute__((target("sse2"))) std::uint32_t PairsIn16(const unsigned char* at) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
}

// As CopyGroupWide, sixteen bytes to a load.
__attribute__((target("sse2"))) bool CopyGroupNarrow(const unsigned char* at, unsigned char* to) {
  const auto pairsAt = [at](int part) __attribute__((target("sse2"))) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + part)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + part + 1)));
  };
  const __m128i pairs =
      _mm_or_si128(_mm_or_si128(pairsAt(0), pairsAt(16)), _mm_or_si128(pairsAt(32), pairsAt(48)));
  if (_mm_movemask_epi8(pairs) != 0) return false;
  for (int part = 0; part < 64; part += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + part),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + part)));
  return true;
}

__attribute__((target("sse2"))) std::int32_t CopyLiteralsNarrow(const unsigned char* input,
                                                                std::int32_t p, std::int32_t count,
                                                                unsigned char* out,
                                                                std::int32_t room) {
  return CopyLiteralGroups(input, p, count, out, room, CopyGroupNarrow);
}

__attribute__((target("sse2"))) std::int32_t LiteralEndNarrow(const unsigned char* input,
                                                              std::int32_t p, std::int32_t count) {
  return LiteralEndBy<16>(input, p, count, PairsIn16);
}

// literals (16 to 64) bytes from in to out, sixteen at a time, the last copy ending with them.
__attribute__((target("sse2"))) void CopyLiteralsNarrowTail(unsigned char* out,
                                                            const unsigned char* in,
                                                            std::int32_t literals) {
  const auto copy16 = [ out, in ](std::int32_t at) __attribute__((target("sse2"))) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
  };
  for (std::int32_t at = 0; at + 16 < literals; at += 16) copy16(at);
  copy16(literals - 16);
}

bool HasSse2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
  }();
  return has;
}
#endif

// Where the stretch of literal bytes that starts with the literal at p ends: at the first byte
// that opens a run (it equals the byte after it), or at the end of the input. Copying whole
// stretches keeps the decoder near the speed of a plain copy on literal-heavy data.
std::int32_t LiteralEnd(const unsigned char* input, std::int32_t p, std::int32_t count) {
#if defined(CARDBLE_RUN_LENGTH_SSE2)
  // Sixteen neighbours at a time where the processor compares sixteen bytes at once; the first
  // pair's place is the lowest bit of the comparison's mask.
  while (p + 17 <= count) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + p + 1));
    const int pairs = _mm_movemask_epi8(_mm_cmpeq_epi8(here, next));
    if (pairs != 0) return p + __builtin_ctz(static_cast<unsigned>(pairs));
    p += 16;
  }
#else
  // Eight neighbours at a time: a zero byte in (the word at p) ^ (the word at p + 1) marks a pair
  // somewhere in it, which the byte loop below then finds.
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (p + 9 <= count) {
    std::uint64_t here = 0;
    std::uint64_t next = 0;
    std::memcpy(&here, input + p, sizeof here);
    std::memcpy(&next, input + p + 1, sizeof next);
    const std::uint64_t differences = here ^ next;
    if (((differences - kOnes) & ~differences & kHighs) != 0) break;
    p += 8;
  }
#endif
  while (p + 1 < count && input[p + 1] != input[p]) ++p;
  return p + 1 < count ? p : count;
}

// Copies a stretch of literals: a short one with one sixteen-byte load and store where input and
// room allow (the store may spill into room the decoder fills next); one of up to 64 bytes with
// sixteen-byte copies, the last of them ending where the stretch ends (overlapping the one before
// it, never beyond the stretch), as a call to memcpy costs as much as the copy; longer ones with
// memcpy.
inline void CopyLiterals(unsigned char* out, const unsigned char* in, std::int32_t literals,
                         [[maybe_unused]] std::int32_t room,
                         [[maybe_unused]] std::int32_t readable) {
#if defined(CARDBLE_RUN_LENGTH_SSE2)
  constexpr std::int32_t kShort = 16;
  const auto copy16 = [out, in](std::int32_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
  };
  if (literals <= kShort && room >= kShort && readable >= kShort) {
    copy16(0);
    return;
  }
  if (literals >= kShort && literals <= 4 * kShort) {
    for (std::int32_t at = 0; at + kShort < literals; at += kShort) copy16(at);
    copy16(literals - kShort);
    return;
  }
#endif
  std::memcpy(out, in, static_cast<std::size_t>(literals));
}

// Runs of up to this many bytes, the common ones, are written with two sixteen-byte stores (four
// eight-byte ones without SSE2) where the output has room for them: no loop, no branch on the
// count.
constexpr std::int32_t kShortRun = 32;

#if defined(CARDBLE_RUN_LENGTH_SSE2) || defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
// Lets the i686 baseline build hold SSE2 code beside its own; a compiler without the attribute
// builds for x64 here, where SSE2 is the baseline.
#if defined(__GNUC__)
#define CARDBLE_RUN_LENGTH_SSE2_TARGET __attribute__((target("sse2")))
#else
#define CARDBLE_RUN_LENGTH_SSE2_TARGET
#endif
CARDBLE_RUN_LENGTH_SSE2_TARGET inline void StoreShortRunSse2(unsigned char* out, unsigned char b) {
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(b));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pattern);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), pattern);
}
#endif

#if !defined(CARDBLE_RUN_LENGTH_SSE2)
inline void StoreShortRunWords(unsigned char* out, unsigned char b) {
  const std::uint64_t pattern = kOnes * b;
  for (int at = 0; at < kShortRun; at += 8) std::memcpy(out + at, &pattern, sizeof pattern);
}
#endif

// The short runs' stores of the instruction set the build has for certain.
#if defined(CARDBLE_RUN_LENGTH_SSE2)
constexpr auto StoreShortRun = StoreShortRunSse2;
#else
constexpr auto StoreShortRun = StoreShortRunWords;
#endif

// Writes copies bytes b at out with wide stores while room allows: a run may spill past its own
// end into room the decoder fills next (or leaves past the decoded length), never past room.
// storeShort(out, b) writes kShortRun of them. Inlined into callers that choose its instructions.
template <typename StoreShort>
[[gnu::always_inline]] inline void FillRun(unsigned char* out, unsigned char b, std::int32_t copies,
                                           std::int32_t room, StoreShort storeShort) {
  if (copies <= kShortRun && room >= kShortRun) {
    storeShort(out, b);
    return;
  }
  const std::uint64_t pattern = kOnes * b;
  std::int32_t i = 0;
  for (; i < copies && i + 8 <= room; i += 8) std::memcpy(out + i, &pattern, sizeof pattern);
  for (; i < copies; ++i) out[i] = b;
}

// Consecutive whole runs from p that fit the output, in one tight loop (coded card data is mostly
// runs, often of one byte). Answers the input's position after them; written grows by their
// bytes. Stops at a literal, at the input's end or inside its last run, and before a run that
// does not fit, which the caller then reports. Inlined as FillRun.
template <bool Observed, typename StoreShort>
[[gnu::always_inline]] inline std::int32_t DecodeRuns(const unsigned char* input, std::int32_t p,
                                                      std::int32_t count, unsigned char* output,
                                                      std::int32_t capacity, std::int32_t& written,
                                                      FramingObserver* framing,
                                                      StoreShort storeShort) {
  while (p + 3 <= count && input[p] == input[p + 1]) {
    const std::int32_t copies = input[p + 2];
    const std::int32_t room = capacity - written;
    if (copies > room) break;
    if constexpr (Observed) framing->Run(input + p, 3);
    FillRun(output + written, input[p], copies, room, storeShort);
    written += copies;
    p += 3;
  }
  return p;
}

// The short runs' stores of a decode: sixteen-byte ones in the build for the i686 baseline when
// it runs on a processor with SSE2 (Narrow).
template <bool Narrow>
constexpr auto ShortRunStore() {
#if defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
  if constexpr (Narrow) return StoreShortRunSse2;
#endif
  return StoreShortRun;
}

// Bounds are checked once per run and once per literal stretch, never per byte. Observed: each run
// is told to framing (non-null); the plain decoder carries no test for it. Narrow: the build for
// the i686 baseline on a processor with SSE2, whose literal stretches and short runs then take
// sixteen-byte loads and stores; inlined into callers that choose it.
template <bool Observed, bool Narrow>
[[gnu::always_inline]] inline int Decode(const unsigned char* input, std::int32_t count,
                                         unsigned char* output, std::int32_t* outputLength,
                                         FramingObserver* framing) {
  const std::int32_t capacity = *outputLength > 0 ? *outputLength : 0;
  std::int32_t written = 0;
  std::int32_t p = 0;
  while (p < count) {
    p = DecodeRuns<Observed>(input, p, count, output, capacity, written, framing,
                             ShortRunStore<Narrow>());
    if (p >= count) break;
    if (p + 1 < count && input[p + 1] == input[p]) {
      const bool counted = p + 2 < count;
      if constexpr (Observed) framing->Run(input + p, counted ? 3 : 2);
      if (!counted) return kRunLengthTruncated;
      const std::int32_t copies = input[p + 2];
      const std::int32_t room = capacity - written;
      if (copies > room) return kRunLengthOverflow;
      FillRun(output + written, input[p], copies, room, ShortRunStore<Narrow>());
      written += copies;
      p += 3;
      continue;
    }
    const std::int32_t room = capacity - written;
    std::int32_t copied = 0;  // the leading literals already in place
    std::int32_t end = -1;
#if defined(CARDBLE_RUN_LENGTH_AVX2)
    if (HasAvx2()) {
      copied = CopyLiteralsWide(input, p, count, output + written, room);
      end = LiteralEndWide(input, p + copied, count);
    }
#endif
#if defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
    if constexpr (Narrow) {
      copied = CopyLiteralsNarrow(input, p, count, output + written, room);
      end = LiteralEndNarrow(input, p + copied, count);
    }
#endif
    if (end < 0) end = LiteralEnd(input, p + copied, count);
    const std::int32_t literals = end - p;
    if (literals > room) return kRunLengthOverflow;
#if defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
    if (Narrow && literals - copied >= 16 && literals - copied <= 64) {
      CopyLiteralsNarrowTail(output + written + copied, input + p + copied, literals - copied);
      written += literals;
      p = end;
      continue;
    }
#endif
    CopyLiterals(output + written + copied, input + p + copied, literals - copied, room - copied,
                 count - p - copied);
    written += literals;
    p = end;
  }
  *outputLength = written;
  return kRunLengthDecoded;
}

#if defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
template <bool Observed>
CARDBLE_RUN_LENGTH_SSE2_TARGET int DecodeNarrow(const unsigned char* input, std::int32_t count,
                                                unsigned char* output, std::int32_t* outputLength,
                                                FramingObserver* framing) {
  return Decode<Observed, true>(input, count, output, outputLength, framing);
}
#endif

// The decode for the processor the program runs on.
template <bool Observed>
int DecodeChosen(const unsigned char* input, std::int32_t count, unsigned char* output,
                 std::int32_t* outputLength, FramingObserver* framing) {
#if defined(CARDBLE_RUN_LENGTH_SSE2_CHOSEN)
  if (HasSse2()) return DecodeNarrow<Observed>(input, count, output, outputLength, framing);
#endif
  return Decode<Observed, false>(input, count, output, outputLength, framing);
}

}  // namespace

int DecodeRunLength(const unsigned char* input, std::int32_t count, unsigned char* output,
                    std::int32_t* outputLength, FramingObserver* framing) {
  if (framing == nullptr) return DecodeChosen<false>(input, count, output, outputLength, nullptr);
  const int result = DecodeChosen<true>(input, count, output, outputLength, framing);
  if (count > 0) framing->Coded(input, static_cast<std::size_t>(count));
  return result;
}

}  // namespace cardble
