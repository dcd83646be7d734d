#include <cardble/cardble.h>

// The decoder slots are kept for hosts written against the full interface; this library accepts
// their arguments and does nothing with them.

bool iDecoder::SetDecoderValue(int32_t value) {
  decoderValue = value;
  return true;
}

bool iDecoder::SetDecoderMap(DecoderMap) { return false; }

bool iDecoder::DecoderQuery(int32_t, int32_t, int32_t, int32_t) { return false; }

bool iDecoder::DecoderFetch(int32_t, int32_t, int32_t* count, int32_t, int32_t) {
  if (count != nullptr) *count = 0;
  return false;
}
