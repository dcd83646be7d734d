// DecodeRunLength against the plain reference decoder, with an output capacity the input picks
// (the readers always give 2048; smaller and larger areas exercise the bound). Never a byte past
// the capacity; on success exactly the reference's bytes; a truncated run is result 2; any other
// failure leaves the output length as it was.
#include <algorithm>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ReferenceDecoder.h"
#include "readers/packet/DecodeRunLength.h"

namespace {

constexpr std::int32_t kMaxCapacity = 4096;
constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

std::int32_t ChooseCapacity(cardble::fuzz::FuzzInput& input) {
  const std::uint8_t choice = input.Byte();
  if (choice < 128) return 2048;  // the readers' decode area
  return input.Word() % (kMaxCapacity + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using cardble::fuzz::ReferenceDecoding;
  cardble::fuzz::FuzzInput input(data, size);
  const std::int32_t capacity = ChooseCapacity(input);
  const cardble::fuzz::Bytes code = input.Rest();

  std::vector<unsigned char> output(static_cast<std::size_t>(capacity) + kGuard, kGuardByte);
  std::int32_t length = capacity;
  const int result = cardble::DecodeRunLength(code.data(), static_cast<std::int32_t>(code.size()),
                                              output.data(), &length);
  for (std::size_t i = static_cast<std::size_t>(capacity); i < output.size(); ++i)
    FUZZ_CHECK(output[i] == kGuardByte, "nothing written past the capacity");

  const ReferenceDecoding expected =
      cardble::fuzz::ReferenceDecode(code.data(), code.size(), static_cast<std::size_t>(capacity));
  switch (expected.outcome) {
    case ReferenceDecoding::Outcome::kDecoded:
      FUZZ_CHECK(result == cardble::kRunLengthDecoded, "decodable input decodes");
      FUZZ_CHECK(length == static_cast<std::int32_t>(expected.bytes.size()), "decoded length");
      FUZZ_CHECK(std::equal(expected.bytes.begin(), expected.bytes.end(), output.begin()),
                 "decoded bytes");
      break;
    case ReferenceDecoding::Outcome::kTruncated:
      FUZZ_CHECK(result == cardble::kRunLengthTruncated, "a run cut short is result 2");
      break;
    case ReferenceDecoding::Outcome::kOverflow:
      FUZZ_CHECK(result != cardble::kRunLengthDecoded, "an overflow is a failure");
      break;
  }
  if (result != cardble::kRunLengthDecoded)
    FUZZ_CHECK(length == capacity, "a failure leaves the output length alone");
  return 0;
}
