// The simulated air traffic as a btsnoop file (HCI H4 framing, datalink 1002) that Wireshark and
// tshark decode as Bluetooth ATT: every device-side operation the world records becomes the ATT
// PDUs a real link would carry, each in an HCI ACL frame on the L2CAP attribute channel. Each
// device is one ACL connection (handle = device index + 1).
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimWorld.h"
#include "tool/HexDump.h"

namespace cardble::tool {

class BtSnoopCapture {
 public:
  struct Packet {
    bool fromDevice = false;  // controller to host ("received") when true
    Bytes att;                // one ATT PDU
  };

  // Opens path and writes the file header; null when the file cannot be written.
  static std::unique_ptr<BtSnoopCapture> Create(const std::string& path);

  // Appends the PDUs of one record, stamped at the simulated time nowMs after the capture began.
  void Add(const sim::Record& record, std::uint32_t nowMs);
  bool Good() const;
  // Flushes what was added; true when every byte so far reached the file.
  bool Finish();

  // Read: request and response (or error response); write and descriptor write: request and
  // response; notification: one handle value notification. Other records carry no ATT traffic.
  static std::vector<Packet> AttPackets(const sim::Record& record);
  // The H4 packet (type byte, ACL header, L2CAP header, PDU) for one PDU.
  static Bytes AclPacket(std::uint16_t connectionHandle, const Bytes& att);
  // The controller's LE Connection Complete event that opens a connection handle's traffic, so
  // that readers of the capture see each device's PDUs as one connection.
  static Bytes ConnectionCompleteEvent(std::uint16_t connectionHandle);
  // What a host exchanges with a device before using it: the MTU (kMtu both ways), the primary
  // services, their characteristics and the client configuration descriptors. With it, readers
  // of the capture name each handle's service and characteristic.
  static std::vector<Packet> DiscoveryPackets(const std::vector<sim::AttributeService>& table);
  static constexpr std::uint16_t kMtu = 517;

  // The attribute tables by device index, for the discovery written before a device's first
  // traffic; a device without one gets none.
  void SetAttributeTables(std::vector<std::vector<sim::AttributeService>> tables);

 private:
  explicit BtSnoopCapture(std::ofstream file);
  std::uint64_t NextStamp(std::uint32_t nowMs);
  void WriteRecord(const Bytes& packet, std::uint32_t flags, std::uint64_t timestamp);
  void WritePackets(std::uint16_t connection, const std::vector<Packet>& packets,
                    std::uint32_t nowMs);

  std::mutex mutex_;
  std::ofstream file_;
  std::uint64_t startMicroseconds_;  // the wall clock at the start, on the btsnoop epoch
  std::uint64_t lastStamp_ = 0;
  std::set<std::uint16_t> connected_;
  std::vector<std::vector<sim::AttributeService>> tables_;
};

}  // namespace cardble::tool
