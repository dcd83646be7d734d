// The received-data store and its hex text. The first byte picks the surface:
//  - HexToBytes on arbitrary text into an area the input sizes: never a byte past it, a result
//    of -1 or at most the area, and text of hex digits alone read back exactly;
//  - a RawDataStore driven by Append / TakeOldest / Clear against a model queue of 256 entries:
//    every entry taken is the oldest kept, intact, and one that does not fit stays kept.
#include <algorithm>
#include <cctype>
#include <deque>
#include <string>

#include "base/HexText.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "gatt/RawDataStore.h"

namespace {

using cardble::fuzz::Bytes;
using cardble::fuzz::FuzzInput;

constexpr std::size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0x5A;

bool AllHexDigits(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
  return true;
}

void FuzzHexText(FuzzInput& input) {
  const std::int32_t capacity = input.Byte();
  const Bytes rest = input.Rest();
  const std::string text(rest.begin(), rest.end());
  std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity) + kGuard, kGuardByte);
  const std::int32_t result = cardble::HexToBytes(buffer.data(), capacity, text);
  for (std::size_t i = static_cast<std::size_t>(capacity); i < buffer.size(); ++i)
    FUZZ_CHECK(buffer[i] == kGuardByte, "nothing written past the area");
  FUZZ_CHECK(result == -1 || (result >= 0 && result <= capacity), "result within the area");
  const std::int32_t pairs = static_cast<std::int32_t>(text.size() / 2);
  if (pairs <= capacity && AllHexDigits(text)) {
    FUZZ_CHECK(result == pairs, "hex text is read whole");
    const std::string again = cardble::BytesToHex(buffer.data(), static_cast<std::size_t>(result));
    std::string lower;
    for (std::int32_t i = 0; i < 2 * pairs; ++i)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
    FUZZ_CHECK(again == lower, "bytes read from hex give the same hex back");
  }
}

void FuzzStore(FuzzInput& input) {
  RawDataStore store;
  std::deque<Bytes> model;
  while (!input.Empty()) {
    const std::uint8_t operation = input.Byte() % 4;
    if (operation <= 1) {
      const Bytes bytes = input.Take(input.Byte());
      store.Append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      model.push_back(bytes);
      if (model.size() > static_cast<std::size_t>(RawDataStore::kCapacity)) model.pop_front();
    } else if (operation == 2) {
      const std::int32_t capacity = input.Byte();
      std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity) + kGuard, kGuardByte);
      const std::int32_t taken = store.TakeOldest(buffer.data(), capacity);
      for (std::size_t i = static_cast<std::size_t>(capacity); i < buffer.size(); ++i)
        FUZZ_CHECK(buffer[i] == kGuardByte, "nothing taken past the area");
      if (model.empty()) {
        FUZZ_CHECK(taken == 0, "an empty store gives nothing");
      } else if (model.front().size() > static_cast<std::size_t>(capacity)) {
        FUZZ_CHECK(taken == 0, "an entry that does not fit is not taken");
      } else {
        FUZZ_CHECK(taken == static_cast<std::int32_t>(model.front().size()), "oldest entry whole");
        FUZZ_CHECK(std::equal(model.front().begin(), model.front().end(), buffer.begin()),
                   "oldest entry intact");
        model.pop_front();
      }
    } else {
      store.Clear();
      model.clear();
    }
    FUZZ_CHECK(store.Size() == static_cast<int>(model.size()), "entries kept");
    FUZZ_CHECK(store.Empty() == model.empty(), "empty when nothing is kept");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  if (input.Byte() % 2 == 0)
    FuzzHexText(input);
  else
    FuzzStore(input);
  return 0;
}
