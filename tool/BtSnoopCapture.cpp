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
constexpr std::uint16_t kAclFirstFlushable = 0x2000;
constexpr std::uint16_t kAttChannel = 0x0004;

constexpr std::uint8_t kAttErrorResponse = 0x01;
constexpr std::uint8_t kAttReadRequest = 0x0a;
constexpr std::uint8_t kAttReadResponse = 0x0b;
constexpr std::uint8_t kAttWriteRequest = 0x12;
constexpr std::uint8_t kAttWriteResponse = 0x13;
constexpr std::uint8_t kAttNotification = 0x1b;
constexpr std::uint8_t kAttUnlikelyError = 0x0e;
// The platform's ATT failures are 0x8065xxxx with the protocol's error code at the bottom.
constexpr std::uint32_t kAttHResultFacility = 0x80650000u;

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

std::vector<BtSnoopCapture::Packet> Exchange(const Bytes& request, std::uint8_t requestOpcode,
                                             std::uint16_t handle, HResult answer, Bytes response) {
  if (answer != 0) response = ErrorResponse(requestOpcode, handle, answer);
  return {{false, request}, {true, std::move(response)}};
}

std::uint64_t WallClockOnBtSnoopEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochMicroseconds +
         std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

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

BtSnoopCapture::BtSnoopCapture(std::ofstream file)
    : file_(std::move(file)), startMicroseconds_(WallClockOnBtSnoopEpoch()) {}

bool BtSnoopCapture::Good() const { return bool(file_); }

std::vector<BtSnoopCapture::Packet> BtSnoopCapture::AttPackets(const sim::Record& record) {
  // The world lays each characteristic out as its declaration (the handle it records), then its
  // value, then its client configuration descriptor; the air carries the latter two.
  const auto handle = std::uint16_t(record.attributeHandle + 1);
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
      const Bytes configuration{std::uint8_t((record.notify ? 1 : 0) | (record.indicate ? 2 : 0)),
                                0};
      return Exchange(Pdu(kAttWriteRequest, configurationHandle, configuration), kAttWriteRequest,
                      configurationHandle, record.answer, Bytes{kAttWriteResponse});
    }
    case Kind::kNotify:
      return {{true, Pdu(kAttNotification, handle, record.bytes)}};
    default:
      return {};
  }
}

Bytes BtSnoopCapture::AclPacket(std::uint16_t connectionHandle, const Bytes& att) {
  Bytes packet{kH4Acl};
  PutLittle16(packet, std::uint16_t((connectionHandle & 0x0fff) | kAclFirstFlushable));
  PutLittle16(packet, std::uint16_t(att.size() + 4));
  PutLittle16(packet, std::uint16_t(att.size()));
  PutLittle16(packet, kAttChannel);
  packet.insert(packet.end(), att.begin(), att.end());
  return packet;
}

Bytes BtSnoopCapture::ConnectionCompleteEvent(std::uint16_t connectionHandle) {
  Bytes event{kH4Event, kLeMetaEvent, 19, kLeConnectionComplete, 0x00};  // status: success
  PutLittle16(event, connectionHandle);
  event.push_back(0x00);  // the host is central
  event.push_back(0x00);  // public peer address
  for (int i = 0; i < 6; ++i) event.push_back(i == 0 ? std::uint8_t(connectionHandle) : 0);
  PutLittle16(event, 24);   // connection interval, 1.25 ms units
  PutLittle16(event, 0);    // latency
  PutLittle16(event, 400);  // supervision timeout, 10 ms units
  event.push_back(0x00);    // clock accuracy
  return event;
}

std::uint64_t BtSnoopCapture::NextStamp(std::uint32_t nowMs) {
  // Simulated milliseconds are coarse; keep stamps strictly increasing so the order shows.
  lastStamp_ = std::max(startMicroseconds_ + std::uint64_t(nowMs) * 1000, lastStamp_ + 1);
  return lastStamp_;
}

void BtSnoopCapture::Add(const sim::Record& record, std::uint32_t nowMs) {
  const std::vector<Packet> packets = AttPackets(record);
  if (packets.empty()) return;
  const auto connection = std::uint16_t(record.device + 1);
  std::lock_guard lock(mutex_);
  if (connected_.insert(connection).second)
    WriteRecord(ConnectionCompleteEvent(connection), kReceived | kCommandOrEvent, NextStamp(nowMs));
  for (const Packet& packet : packets)
    WriteRecord(AclPacket(connection, packet.att), packet.fromDevice ? kReceived : 0,
                NextStamp(nowMs));
  file_.flush();
}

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
