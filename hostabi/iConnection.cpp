#include <cardble/cardble.h>

#include <cctype>
#include <cstdint>
#include <limits>

#include "hostabi/DataCallbackPair.h"
#include "seam/NoThrow.h"
#include "seam/Platform.h"

namespace {

constexpr const char* kTimeoutVariable = "ZELKOVA_DefaultTimeOut";
constexpr std::uint32_t kTimeoutBufferBytes = 128;
constexpr std::int32_t kConnectionType = 7;

// Leading white space, an optional sign, then digits up to the first other character; clamped to
// the 32-bit range; no digits gives 0.
std::int32_t ParseDecimal(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
               : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
    if (magnitude < limit) magnitude = std::min(limit, magnitude * 10 + (*text - '0'));
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void iConnection::Idle() {}

const char* iConnection::GetName() { return name; }

bool iConnection::MatchName(const char* text) {
  if (text == nullptr) return false;
  std::size_t i = 0;
  for (; i < sizeof name && name[i] != '\0'; ++i)
    if (LowerAscii(text[i]) != LowerAscii(name[i])) return false;
  return text[i] == '\0';
}

int32_t iConnection::Send(const unsigned char*, int32_t, int32_t) { return 0; }

int32_t iConnection::Receive(unsigned char*, int32_t*) { return 0; }

void iConnection::SetDataCallback(DataCallback callback, void* context) {
  cardble::PublishDataCallback(*this, cardble::DataCallbackPair{callback, context});
}

int32_t iConnection::GetConnectionType(int32_t) { return kConnectionType; }

// A value that does not fit the buffer is not read at all (the platform leaves the buffer's
// content undefined then) and answers 0, like an absent one; so does a platform layer that throws.
int32_t iConnection::GetDefaultTimeout() {
  return cardble::AnswerOrFailure(0, [] {
    char buffer[kTimeoutBufferBytes] = {};
    const std::uint32_t length =
        cardble::SeamPlatform().GetEnvironmentVariable(kTimeoutVariable, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return 0;
    buffer[length] = '\0';
    return ParseDecimal(buffer);
  });
}
