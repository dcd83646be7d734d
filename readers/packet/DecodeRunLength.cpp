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

namespace cardble {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;

#if defined(CARDBLE_RUN_LENGTH_AVX2)
// Sixty-four neighbours at a time on a processor with AVX2, chosen when the program runs (the
// library is built for the baseline instruction set), each group of literals copied to out (room
// bytes) as soon as it is found, in the same pass. Answers how many literals from p it copied:
// whole groups, up to the first group holding a pair or too little input or room for another.
__attribute__((target("avx2"))) std::int32_t CopyLiteralsWide(const unsigned char* input,
                                                              std::int32_t p, std::int32_t count,
                                                              unsigned char* out,
                                                              std::int32_t room) {
  std::int32_t copied = 0;
  while (p + copied + 65 <= count && copied + 64 <= room) {
    const auto* at = reinterpret_cast<const __m256i*>(input + p + copied);
    const auto* after = reinterpret_cast<const __m256i*>(input + p + copied + 1);
    const __m256i low = _mm256_loadu_si256(at);
    const __m256i high = _mm256_loadu_si256(at + 1);
    const __m256i pairs = _mm256_or_si256(_mm256_cmpeq_epi8(low, _mm256_loadu_si256(after)),
                                          _mm256_cmpeq_epi8(high, _mm256_loadu_si256(after + 1)));
    if (_mm256_movemask_epi8(pairs) != 0) break;
    auto* to = reinterpret_cast<__m256i*>(out + copied);
    _mm256_storeu_si256(to, low);
    _mm256_storeu_si256(to + 1, high);
    copied += 64;
  }
  return copied;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// Where the stretch of literal bytes that starts with the literal at p ends: at the first byte
// that opens a run (it equals the byte after it), or at the end of the input. Copying whole
// stretches keeps the decoder near the speed of a plain copy on literal-heavy data.
std::int32_t LiteralEnd(const unsigned char* input, std::int32_t p, std::int32_t count) {
#if defined(CARDBLE_RUN_LENGTH_SSE2)
  // Thirty-two neighbours at a time where the processor compares sixteen bytes at once.
  while (p + 33 <= count) {
    const auto* at = reinterpret_cast<const __m128i*>(input + p);
    const auto* after = reinterpret_cast<const __m128i*>(input + p + 1);
    const __m128i low = _mm_loadu_si128(at);
    const __m128i high = _mm_loadu_si128(at + 1);
    const __m128i pairs = _mm_or_si128(_mm_cmpeq_epi8(low, _mm_loadu_si128(after)),
                                       _mm_cmpeq_epi8(high, _mm_loadu_si128(after + 1)));
    if (_mm_movemask_epi8(pairs) != 0) break;
    p += 32;
  }
#endif
  // Eight neighbours at a time next: a zero byte in (the word at p) ^ (the word at p + 1) marks
  // a pair somewhere in it, which the byte loop below then finds.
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
  while (p + 1 < count && input[p + 1] != input[p]) ++p;
  return p + 1 < count ? p : count;
}

// Writes copies bytes b at out with eight-byte stores while room allows: a run may spill past its
// own end into room the decoder fills next (or leaves past the decoded length), never past room.
// Runs of up to 32 bytes, the common ones, take four stores and no loop.
void FillRun(unsigned char* out, unsigned char b, std::int32_t copies, std::int32_t room) {
  const std::uint64_t pattern = kOnes * b;
  constexpr std::int32_t kShortRun = 4 * sizeof pattern;
  if (copies <= kShortRun && room >= kShortRun) {
    std::memcpy(out, &pattern, sizeof pattern);
    std::memcpy(out + 8, &pattern, sizeof pattern);
    std::memcpy(out + 16, &pattern, sizeof pattern);
    std::memcpy(out + 24, &pattern, sizeof pattern);
    return;
  }
  std::int32_t i = 0;
  for (; i < copies && i + 8 <= room; i += 8) std::memcpy(out + i, &pattern, sizeof pattern);
  for (; i < copies; ++i) out[i] = b;
}

// Bounds are checked once per run and once per literal stretch, never per byte. Observed: each run
// is told to framing (non-null); the plain decoder carries no test for it.
template <bool Observed>
int Decode(const unsigned char* input, std::int32_t count, unsigned char* output,
           std::int32_t* outputLength, FramingObserver* framing) {
  const std::int32_t capacity = *outputLength > 0 ? *outputLength : 0;
  std::int32_t written = 0;
  std::int32_t p = 0;
  while (p < count) {
    if (p + 1 < count && input[p + 1] == input[p]) {
      const bool counted = p + 2 < count;
      if constexpr (Observed) framing->Run(input + p, counted ? 3 : 2);
      if (!counted) return kRunLengthTruncated;
      const std::int32_t copies = input[p + 2];
      const std::int32_t room = capacity - written;
      if (copies > room) return kRunLengthOverflow;
      FillRun(output + written, input[p], copies, room);
      written += copies;
      p += 3;
      continue;
    }
    const std::int32_t room = capacity - written;
    std::int32_t copied = 0;  // the leading literals already in place
#if defined(CARDBLE_RUN_LENGTH_AVX2)
    if (HasAvx2()) copied = CopyLiteralsWide(input, p, count, output + written, room);
#endif
    const std::int32_t end = LiteralEnd(input, p + copied, count);
    const std::int32_t literals = end - p;
    if (literals > room) return kRunLengthOverflow;
    std::memcpy(output + written + copied, input + p + copied,
                static_cast<std::size_t>(literals - copied));
    written += literals;
    p = end;
  }
  *outputLength = written;
  return kRunLengthDecoded;
}

}  // namespace

int DecodeRunLength(const unsigned char* input, std::int32_t count, unsigned char* output,
                    std::int32_t* outputLength, FramingObserver* framing) {
  if (framing == nullptr) return Decode<false>(input, count, output, outputLength, nullptr);
  const int result = Decode<true>(input, count, output, outputLength, framing);
  if (count > 0) framing->Coded(input, static_cast<std::size_t>(count));
  return result;
}

}  // namespace cardble
