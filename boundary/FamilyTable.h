// The reader families, one row each: everything the library knows of a family outside its own
// reader classes. Enumeration reads the services and prefixes, the factory the recognition and the
// constructor, and the framing says what the family's paths carry for a reader of recordings (the
// session recorder's redaction). A new family is a row here and its reader classes.
#pragma once

#include <cardble/cardble.h>

#include <span>

#include "gatt/DeviceServices.h"
#include "gatt/GattDeviceContext.h"
#include "seam/BluetoothLeTypes.h"

namespace cardble {

// How a family's card data travel.
enum class CardDataPath {
  kReadReports,        // announced by a status, read whole from the card-data characteristic
  kNotifiedFragments,  // numbered fragments notified on it, up to an end marker
  kBlocksAndPacks,     // blocks read after a status; packs notified on it (global flag 1)
  kTypedBlocks,        // blocks read after a status, a message's first byte its type
  kBridgeFrames,       // frames notified by a serial bridge, to the frame log; none to the host
};

// What a family's paths frame: the characteristics whose values hold card data, status or
// acknowledgements, and how card data are cut. Null: the family has no such characteristic.
struct FamilyFraming {
  const Guid* responses;  // read by the host's Receive after a command
  const Guid* cardData;
  const Guid* status;     // 4-byte status notifications
  const Guid* writeBack;  // acknowledgement records written after each read
  CardDataPath path;
};

struct FamilyRow {
  const char* name;
  const Guid* service;  // the reader service it is found and opened by
  const char* prefix;   // of its connection names
  // Whether the service's characteristics (discovered) are this family's; null when the service
  // alone decides.
  bool (*recognises)(const GattDeviceContext& context);
  // Its connection object, behind the host boundary; it takes the context from the argument once
  // built, and leaves it there when the allocation fails.
  iConnection* (*build)(UnownedContext& context);
  FamilyFraming framing;
};

// Every row; the rows of one service follow each other, services in the order they are compared
// (kReaderServiceUuids).
std::span<const FamilyRow> FamilyTable();

// The first reader service the UUID matches; null for none.
const Guid* MatchReaderService(const BthLeUuid& service);
// The connection-name prefix of a reader service of the table.
const char* ConnectionPrefix(const Guid& service);
// The row of the service whose characteristics the context holds; null when none fits.
const FamilyRow* RecogniseFamily(const Guid& service, const GattDeviceContext& context);

}  // namespace cardble
