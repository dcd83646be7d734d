#include "tool/BtSnoopCapture.h"

#include <algorithm>
#include <chrono>

namespace cardble::tool {

namespace {

constexpr std::uint32_t kDatalinkH4 = 1002;
// btsnoop counts microseconds from the start of year 0; this is 1970-01-01 on that count.
constexpr std::uint64_t kUnixEpochMicroseconds = 0x00dcddb30f2f8000ull;

constexpr std::uint8_t kH4Acl = 0x02;
constexpr std::uint8_t kH4Event = 0x04;
constexpr std::uint8_t kLeMetaEvent = 0x3e;
constexpr std::uint8_t kLeConnectionComplete = 0x01;
// btsnoop record flags.
constexpr std::uint32_t kReceived = 1;
constexpr std::uint32_t kCommandOrEvent = 2;
// Sits in the two packet boundary bits above the 12-bit connection handle: every ATT packet goes
// out as the start of an L2CAP frame, never as a continuation.
constexpr std::uint16_t kAclFirstFlushable = 0x2000;
constexpr std::uint16_t kAttChannel = 0x0004;

constexpr std::uint8_t kAttErrorResponse = 0x01;
constexpr std::uint8_t kAttExchangeMtuRequest = 0x02;
constexpr std::uint8_t kAttExchangeMtuResponse = 0x03;
constexpr std::uint8_t kAttFindInformationRequest = 0x04;
constexpr std::uint8_t kAttFindInformationResponse = 0x05;
constexpr std::uint8_t kAttReadByTypeRequest = 0x08;
constexpr std::uint8_t kAttReadByGroupTypeRequest = 0x10;
constexpr std::uint8_t kAttReadRequest = 0x0a;
constexpr std::uint8_t kAttReadResponse = 0x0b;
constexpr std::uint8_t kAttWriteRequest = 0x12;
constexpr std::uint8_t kAttWriteResponse = 0x13;
constexpr std::uint8_t kAttNotification = 0x1b;
constexpr std::uint8_t kAttUnlikelyError = 0x0e;
constexpr std::uint8_t kAttAttributeNotFound = 0x0a;
constexpr std::uint16_t kPrimaryServiceType = 0x2800;
constexpr std::uint16_t kCharacteristicType = 0x2803;
constexpr std::uint16_t kClientConfigurationType = 0x2902;
constexpr std::uint8_t kFormat16BitUuids = 0x01;
// The platform's ATT failures are 0x8065xxxx with the protocol's error code at the bottom.
constexpr std::uint32_t kAttHResultFacility = 0x80650000u;

// Bluetooth packets are little-endian while btsnoop's own headers are big-endian, hence the two
// families of helpers. 0x2803 becomes 03 28 here.
void PutLittle16(Bytes& out, std::uint16_t value) {
  out.push_back(std::uint8_t(value));
  out.push_back(std::uint8_t(value >> 8));
}

void PutBig32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

void PutBig64(Bytes& out, std::uint64_t value) {
  PutBig32(out, std::uint32_t(value >> 32));
  PutBig32(out, std::uint32_t(value));
}

Bytes Pdu(std::uint8_t opcode, std::uint16_t handle, const Bytes& value = {}) {
  Bytes pdu{opcode};
  PutLittle16(pdu, handle);
  pdu.insert(pdu.end(), value.begin(), value.end());
  return pdu;
}

// Recovers the protocol's error code from the platform's result: 0x80650005 gives 0x05. A result
// outside that facility, or one whose low byte is zero, has no ATT code to show and becomes
// "unlikely error" (0x0e).
Bytes ErrorResponse(std::uint8_t requestOpcode, std::uint16_t handle, HResult answer) {
  const auto code = static_cast<std::uint32_t>(answer);
  const std::uint8_t error = (code & 0xffff0000u) == kAttHResultFacility && (code & 0xff) != 0
                                 ? std::uint8_t(code & 0xff)
                                 : kAttUnlikelyError;
  Bytes pdu{kAttErrorResponse, requestOpcode};
  PutLittle16(pdu, handle);
  pdu.push_back(error);
  return pdu;
}

// Pairs the host's request with the device's reply. The caller always passes the success response;
// a nonzero answer discards it for an error response naming the request's opcode and handle.
std::vector<BtSnoopCapture::Packet> Exchange(const Bytes& request, std::uint8_t requestOpcode,
                                             std::uint16_t handle, HResult answer, Bytes response) {
  if (answer != 0) response = ErrorResponse(requestOpcode, handle, answer);
  return {{false, request}, {true, std::move(response)}};
}

// A UUID in the air's byte order: little-endian, 16-bit ones in their short form.
void PutUuid(Bytes& out, const BthLeUuid& uuid) {
  if (uuid.IsShortUuid) return PutLittle16(out, uuid.Value.ShortUuid);
  const Guid& guid = uuid.Value.LongUuid;
  // A GUID holds its first three fields as integers and Data4 as bytes in printed order, so
  // reversing the whole UUID means Data4 backwards first, then Data3, Data2 and Data1, low half
  // before high. The result is 16 bytes.
  for (int i = 7; i >= 0; --i) out.push_back(guid.Data4[i]);
  PutLittle16(out, guid.Data3);
  PutLittle16(out, guid.Data2);
  PutLittle16(out, std::uint16_t(guid.Data1));
  PutLittle16(out, std::uint16_t(guid.Data1 >> 16));
}

Bytes RangeRequest(std::uint8_t opcode, std::uint16_t start, std::uint16_t end) {
  Bytes pdu{opcode};
  PutLittle16(pdu, start);
  PutLittle16(pdu, end);
  return pdu;
}

Bytes TypedRangeRequest(std::uint8_t opcode, std::uint16_t start, std::uint16_t end,
                        std::uint16_t type) {
  Bytes pdu = RangeRequest(opcode, start, end);
  PutLittle16(pdu, type);
  return pdu;
}

// One entry of a discovery response, and the handle the next request starts after.
struct Found {
  std::uint16_t lastHandle;
  Bytes entry;
};

// A by-type discovery of [start, end]: a response holds entries of one length only, so each run
// of equal lengths answers one request, the next request starting after it; the request after
// the last entry finds nothing.
void Discover(std::vector<BtSnoopCapture::Packet>& out, std::uint8_t request, std::uint16_t type,
              std::uint16_t start, std::uint16_t end, const std::vector<Found>& found) {
  for (std::size_t i = 0; i < found.size();) {
    // An ATT response opcode is its request's plus one (0x10 is answered by 0x11, 0x08 by 0x09).
    // The second byte is the entry length, by which a reader splits the list that follows.
    Bytes response{std::uint8_t(request + 1), std::uint8_t(found[i].entry.size())};
    std::size_t j = i;
    // Entries of 6, 6 and 20 bytes, two services with short UUIDs and one with a long one, make
    // two exchanges: the first carries two entries, the second one.
    for (; j < found.size() && found[j].entry.size() == found[i].entry.size(); ++j)
      response.insert(response.end(), found[j].entry.begin(), found[j].entry.end());
    out.push_back({false, TypedRangeRequest(request, start, end, type)});
    out.push_back({true, std::move(response)});
    start = std::uint16_t(found[j - 1].lastHandle + 1);
    i = j;
  }
  // An entry that ends at 0xffff wraps start to 0, and one that ends the range leaves start past
  // end. Both mean nothing is left to ask, so no closing request is written. An empty list skips
  // the loop and gets just the request that finds nothing.
  if (start == 0 || start > end) return;
  out.push_back({false, TypedRangeRequest(request, start, end, type)});
  out.push_back(
      {true, ErrorResponse(request, start, HResult(kAttHResultFacility | kAttAttributeNotFound))});
}

std::vector<Found> ServiceEntries(const std::vector<sim::AttributeService>& table) {
  std::vector<Found> found;
  for (const sim::AttributeService& service : table) {
    Bytes entry;
    PutLittle16(entry, service.handle);
    PutLittle16(entry, service.endHandle);
    PutUuid(entry, service.uuid);
    // The next service search resumes after the whole service, not after its first handle.
    found.push_back({service.endHandle, std::move(entry)});
  }
  return found;
}

std::vector<Found> CharacteristicEntries(const sim::AttributeService& service) {
  std::vector<Found> found;
  for (const sim::AttributeCharacteristic& c : service.characteristics) {
    Bytes entry;
    PutLittle16(entry, c.declarationHandle);
    entry.push_back(c.properties);
    PutLittle16(entry, c.valueHandle);
    PutUuid(entry, c.uuid);
    // Characteristics are found by their declarations, so the search resumes right after this one,
    // at its value handle.
    found.push_back({c.declarationHandle, std::move(entry)});
  }
  return found;
}

// Shows how the host learns the descriptor's handle. With the value at 0x0011 and the descriptor
// at 0x0012 the request covers 0x0012 to 0x0012, and the reply pairs that handle with 0x2902. A
// characteristic without the descriptor adds no packets.
void DiscoverConfiguration(std::vector<BtSnoopCapture::Packet>& out,
                           const sim::AttributeCharacteristic& c) {
  if (c.configurationHandle == 0) return;
  out.push_back({false, RangeRequest(kAttFindInformationRequest, std::uint16_t(c.valueHandle + 1),
                                     c.configurationHandle)});
  Bytes response{kAttFindInformationResponse, kFormat16BitUuids};
  PutLittle16(response, c.configurationHandle);
  PutLittle16(response, kClientConfigurationType);
  out.push_back({true, std::move(response)});
}

std::uint64_t WallClockOnBtSnoopEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochMicroseconds +
         std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

// Returns null when the file cannot be opened or its 16-byte header (magic, version, datalink
// type) cannot be written. An existing file at the path is emptied.
std::unique_ptr<BtSnoopCapture> BtSnoopCapture::Create(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return nullptr;
  Bytes header{'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  PutBig32(header, 1);
  PutBig32(header, kDatalinkH4);
  file.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  if (!file) return nullptr;
  return std::unique_ptr<BtSnoopCapture>(new BtSnoopCapture(std::move(file)));
}

// The wall clock is read once, here; later stamps add simulated time to it, so they follow the
// simulation's pace and not real time.
BtSnoopCapture::BtSnoopCapture(std::ofstream file)
    : file_(std::move(file)), startMicroseconds_(WallClockOnBtSnoopEpoch()) {}

// A failed write leaves the stream in its failed state, so one check at the end also covers the
// earlier writes.
bool BtSnoopCapture::Good() const { return bool(file_); }

bool BtSnoopCapture::Finish() {
  std::lock_guard lock(mutex_);
  file_.flush();
  return bool(file_);
}

std::vector<BtSnoopCapture::Packet> BtSnoopCapture::AttPackets(const sim::Record& record) {
  // The world lays each characteristic out as its declaration (the handle it records), then its
  // value, then its client configuration descriptor; the air carries the latter two.
  const auto handle = std::uint16_t(record.attributeHandle + 1);
  // A declaration recorded at 0x0010 puts the value at 0x0011 and the descriptor at 0x0012.
  const auto configurationHandle = std::uint16_t(record.attributeHandle + 2);
  using Kind = sim::Record::Kind;
  switch (record.kind) {
    case Kind::kRead: {
      Bytes response{kAttReadResponse};
      response.insert(response.end(), record.bytes.begin(), record.bytes.end());
      return Exchange(Pdu(kAttReadRequest, handle), kAttReadRequest, handle, record.answer,
                      std::move(response));
    }
    case Kind::kWrite:
      return Exchange(Pdu(kAttWriteRequest, handle, record.bytes), kAttWriteRequest, handle,
                      record.answer, Bytes{kAttWriteResponse});
    case Kind::kDescriptorWrite: {
      // Two bytes, little-endian: bit 0 turns notifications on, bit 1 indications, so 01 00 is
      // notify alone and 00 00 switches both off.
      const Bytes configuration{std::uint8_t((record.notify ? 1 : 0) | (record.indicate ? 2 : 0)),
                                0};
      return Exchange(Pdu(kAttWriteRequest, configurationHandle, configuration), kAttWriteRequest,
                      configurationHandle, record.answer, Bytes{kAttWriteResponse});
    }
    case Kind::kNotify:
      return {{true, Pdu(kAttNotification, handle, record.bytes)}};
    default:
      // Other kinds have no ATT traffic; the empty result makes Add write nothing for them, not
      // even a connection event.
      return {};
  }
}

Bytes BtSnoopCapture::AclPacket(std::uint16_t connectionHandle, const Bytes& att) {
  Bytes packet{kH4Acl};
  PutLittle16(packet, std::uint16_t((connectionHandle & 0x0fff) | kAclFirstFlushable));
  // The outer length counts the 4-byte L2CAP header, the inner one only the ATT bytes. A
  // notification with a 2-byte value is 5 ATT bytes: lengths 9 and 5, and 14 bytes in all with the
  // type byte and the ACL header.
  PutLittle16(packet, std::uint16_t(att.size() + 4));
  PutLittle16(packet, std::uint16_t(att.size()));
  PutLittle16(packet, kAttChannel);
  packet.insert(packet.end(), att.begin(), att.end());
  return packet;
}

Bytes BtSnoopCapture::ConnectionCompleteEvent(std::uint16_t connectionHandle) {
  // The 19 counts the parameter bytes after it, from the subevent code to the clock accuracy;
  // adding or dropping a field below means changing it.
  Bytes event{kH4Event, kLeMetaEvent, 19, kLeConnectionComplete, 0x00};  // status: success
  PutLittle16(event, connectionHandle);
  event.push_back(0x00);  // the host is central
  event.push_back(0x00);  // public peer address
  // The low byte of the connection handle goes into the address, so that the simulated devices
  // show up as different peers.
  for (int i = 0; i < 6; ++i) event.push_back(i == 0 ? std::uint8_t(connectionHandle) : 0);
  PutLittle16(event, 24);   // connection interval, 1.25 ms units
  PutLittle16(event, 0);    // latency
  PutLittle16(event, 400);  // supervision timeout, 10 ms units
  event.push_back(0x00);    // clock accuracy
  return event;
}

// Follows the order of a real client: MTU exchange, all services, then for each service its
// characteristics and their configuration descriptors. Both sides offer the same MTU, so that is
// the one in force.
std::vector<BtSnoopCapture::Packet> BtSnoopCapture::DiscoveryPackets(
    const std::vector<sim::AttributeService>& table) {
  Bytes mtuRequest{kAttExchangeMtuRequest};
  PutLittle16(mtuRequest, kMtu);
  Bytes mtuResponse{kAttExchangeMtuResponse};
  PutLittle16(mtuResponse, kMtu);
  std::vector<Packet> packets{{false, std::move(mtuRequest)}, {true, std::move(mtuResponse)}};
  Discover(packets, kAttReadByGroupTypeRequest, kPrimaryServiceType, 0x0001, 0xffff,
           ServiceEntries(table));
  for (const sim::AttributeService& service : table) {
    Discover(packets, kAttReadByTypeRequest, kCharacteristicType, service.handle, service.endHandle,
             CharacteristicEntries(service));
    for (const sim::AttributeCharacteristic& c : service.characteristics)
      DiscoverConfiguration(packets, c);
  }
  return packets;
}

void BtSnoopCapture::SetAttributeTables(std::vector<std::vector<sim::AttributeService>> tables) {
  std::lock_guard lock(mutex_);
  tables_ = std::move(tables);
}

// Call with the mutex held. Two packets at simulated 5 ms get start + 5000 and start + 5001
// microseconds; a long burst may run past the next millisecond, and later stamps then continue
// from there.
std::uint64_t BtSnoopCapture::NextStamp(std::uint32_t nowMs) {
  // Simulated milliseconds are coarse; keep stamps strictly increasing so the order shows.
  lastStamp_ = std::max(startMicroseconds_ + std::uint64_t(nowMs) * 1000, lastStamp_ + 1);
  return lastStamp_;
}

void BtSnoopCapture::Add(const sim::Record& record, std::uint32_t nowMs) {
  const std::vector<Packet> packets = AttPackets(record);
  if (packets.empty()) return;
  // Device 0 becomes connection handle 1, device 1 handle 2.
  const auto connection = std::uint16_t(record.device + 1);
  std::lock_guard lock(mutex_);
  // insert reports true only the first time, so a device gets one connection event for the whole
  // capture. It has to precede the device's ACL packets, which refer to the handle it introduces.
  if (connected_.insert(connection).second) {
    WriteRecord(ConnectionCompleteEvent(connection), kReceived | kCommandOrEvent, NextStamp(nowMs));
    // A device without a table still gets its connection event and its packets, just no discovery.
    if (record.device >= 0 && static_cast<std::size_t>(record.device) < tables_.size())
      WritePackets(connection, DiscoveryPackets(tables_[record.device]), nowMs);
  }
  WritePackets(connection, packets, nowMs);
  // Flushed after each record, so that a process ending abruptly leaves what was added so far in
  // the file.
  file_.flush();
}

void BtSnoopCapture::WritePackets(std::uint16_t connection, const std::vector<Packet>& packets,
                                  std::uint32_t nowMs) {
  for (const Packet& packet : packets)
    WriteRecord(AclPacket(connection, packet.att), packet.fromDevice ? kReceived : 0,
                NextStamp(nowMs));
}

// Writes the 24-byte record header and then the packet. Packets are stored whole, which is why
// both lengths are equal. The caller holds the mutex, since a record from another thread between
// the two writes would break the file's framing.
void BtSnoopCapture::WriteRecord(const Bytes& packet, std::uint32_t flags,
                                 std::uint64_t timestamp) {
  Bytes header;
  PutBig32(header, std::uint32_t(packet.size()));  // original length
  PutBig32(header, std::uint32_t(packet.size()));  // included length
  PutBig32(header, flags);
  PutBig32(header, 0);  // cumulative drops
  PutBig64(header, timestamp);
  file_.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  file_.write(reinterpret_cast<const char*>(packet.data()), std::streamsize(packet.size()));
}

}  // namespace cardble::tool
