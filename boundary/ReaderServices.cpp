/*
 * Finds a service's table entry and the name prefix it is reported under; services without a
 * prefix of their own share the plain one.
 */
#include "boundary/ReaderServices.h"

#include "gatt/Uuid.h"

namespace cardble {

const Guid* MatchReaderService(const BthLeUuid& service) {
  for (const Guid* reader : kReaderServices)
    if (UuidMatches(service, *reader)) return reader;
  return nullptr;
}

const char* ConnectionPrefix(const Guid& service) {
  if (service == OstrandServiceUuid) return kOstrandPrefix;
  if (service == BrevanServiceUuid) return kBrevanPrefix;
  return kPlainPrefix;
}

}  // namespace cardble
