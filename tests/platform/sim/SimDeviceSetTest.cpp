// The device-installation side of the simulated platform: device lists, the per-service device
// nodes the library finds service handles through, the size protocols and opening.
#include <gtest/gtest.h>

#include <cstring>

#include "SimPlatformCalls.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimUuid.h"

namespace cardble::sim::test {
namespace {

// Dereferenced unchecked, so the literal has to be a UUID that ParseUuid accepts.
const BthLeUuid kReaderService = *ParseUuid("0508e6f8-ad82-898f-f843-e3410cb60102");

class SimDeviceSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world is one instance shared by all tests, so whatever an earlier test left in it has to
    // go first.
    world.Reset();
    // Device 0 has a name, an instance id of its own and two services, one with a full UUID and
    // one with a 16-bit UUID.
    const DeviceSpec reader{
        std::string("Reader A"),
        L"BTHLE\\DEV_AAAA",
        true,
        true,
        {ServiceSpec{kReaderService, {}, 0}, ServiceSpec{ShortUuid(0x2220), {}, 0}}};
    world.AddDevice(reader);
    // Device 1 has neither name nor instance id and refuses to open. The tests find it under the
    // id made from its index, DEV_SIM1.
    DeviceSpec nameless;
    nameless.openable = false;
    nameless.services = {ServiceSpec{kReaderService, {}, 0}};
    world.AddDevice(nameless);
  }
  // A test has to close every handle it opens and destroy every list, or it fails here.
  void TearDown() override { EXPECT_EQ(world.OpenHandles(), 0); }

  SimWorld& world = SimWorld::Instance();
  Platform& platform = ThePlatform();
};

TEST_F(SimDeviceSetTest, BluetoothLeClassListsEveryDeviceBelowTheRadio) {
  const std::vector<NodeInfo> nodes = ListNodes(kGuidBluetoothLeDeviceInterface, nullptr);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].instanceId, L"BTHLE\\DEV_AAAA");
  EXPECT_EQ(nodes[1].instanceId, L"BTHLE\\DEV_SIM1");
  // The parent of a device node is another node, not the device itself.
  EXPECT_NE(nodes[0].parent, nodes[0].instanceId);
  EXPECT_NE(nodes[0].path, nodes[1].path);
  EXPECT_FALSE(nodes[0].path.empty());
}

TEST_F(SimDeviceSetTest, ServiceClassListsOneNodePerServiceWhoseParentIsItsDevice) {
  // Both devices offer this service, so the class lists two nodes, in the order the devices were
  // added.
  const std::vector<NodeInfo> reader = ListNodes(WidenedGuid(kReaderService), nullptr);
  ASSERT_EQ(reader.size(), 2u);
  EXPECT_EQ(reader[0].parent, L"BTHLE\\DEV_AAAA");
  EXPECT_EQ(reader[1].parent, L"BTHLE\\DEV_SIM1");
  // The service node has an instance id of its own; the parent link is what ties it to its device.
  EXPECT_NE(reader[0].instanceId, reader[0].parent);

  // A 16-bit service is found under its widened class.
  const std::vector<NodeInfo> serial = ListNodes(WidenedGuid(ShortUuid(0x2220)), nullptr);
  ASSERT_EQ(serial.size(), 1u);
  EXPECT_EQ(serial[0].parent, L"BTHLE\\DEV_AAAA");
}

TEST_F(SimDeviceSetTest, InstanceIdListsThatDeviceAloneIgnoringCase) {
  // The id is given in lower case while the world holds it in upper case.
  const std::vector<NodeInfo> nodes =
      ListNodes(kGuidBluetoothLeDeviceInterface, L"bthle\\dev_sim1");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].instanceId, L"BTHLE\\DEV_SIM1");
  // An unknown id gives an empty list; it does not fall back to listing everything.
  EXPECT_TRUE(ListNodes(kGuidBluetoothLeDeviceInterface, L"BTHLE\\NONE").empty());
}

TEST_F(SimDeviceSetTest, InterfaceDetailFollowsTheSizeProtocol) {
  const Handle set = platform.GetClassDevs(kGuidBluetoothLeDeviceInterface, nullptr, 0x12);
  DeviceInterfaceData iface{};
  // The caller states the structure's size before the call.
  iface.cbSize = sizeof iface;
  ASSERT_TRUE(
      platform.EnumDeviceInterfaces(set, nullptr, kGuidBluetoothLeDeviceInterface, 0, &iface));
  std::uint32_t required = 0;
  // Asking without a buffer fails on purpose: the error says the buffer is too small, and required
  // receives the size to allocate.
  EXPECT_FALSE(platform.GetDeviceInterfaceDetail(set, &iface, nullptr, 0, &required, nullptr));
  EXPECT_EQ(platform.GetLastError(), kErrorInsufficientBuffer);
  // One byte of the record is the terminator, so anything beyond offset plus one means that the
  // path is not empty.
  ASSERT_GT(required, kInterfaceDetailPathOffset + 1);

  // Filled with a non-zero byte, so the strlen below can stop inside the record only at a
  // terminator the call has written.
  std::vector<char> record(required, 'x');
  // cbSize must hold the size of the fixed part, not that of the whole record. One more than that
  // is refused with an error different from the one for a short buffer.
  std::uint32_t cbSize = kInterfaceDetailFixedSize + 1;
  std::memcpy(record.data(), &cbSize, sizeof cbSize);
  EXPECT_FALSE(
      platform.GetDeviceInterfaceDetail(set, &iface, record.data(), required, nullptr, nullptr));
  EXPECT_EQ(platform.GetLastError(), kErrorInvalidUserBuffer);
  cbSize = kInterfaceDetailFixedSize;
  std::memcpy(record.data(), &cbSize, sizeof cbSize);
  // One byte less than the reported size is already too little, so required is exact.
  EXPECT_FALSE(platform.GetDeviceInterfaceDetail(set, &iface, record.data(), required - 1, nullptr,
                                                 nullptr));
  ASSERT_TRUE(
      platform.GetDeviceInterfaceDetail(set, &iface, record.data(), required, nullptr, nullptr));
  // The reported size is the path's offset, its characters and one terminator: a path of 10
  // characters takes the offset plus 11 bytes.
  EXPECT_EQ(
      std::strlen(record.data() + kInterfaceDetailPathOffset) + kInterfaceDetailPathOffset + 1,
      required);
  // Two devices have the indices 0 and 1, so 2 is the first past the end. The error checked next
  // is what tells a finished listing from a failed one.
  EXPECT_FALSE(
      platform.EnumDeviceInterfaces(set, nullptr, kGuidBluetoothLeDeviceInterface, 2, &iface));
  EXPECT_EQ(platform.GetLastError(), kErrorNoMoreItems);
  platform.DestroyDeviceInfoList(set);
}

TEST_F(SimDeviceSetTest, FriendlyNameAndDevNodeStatus) {
  const Handle set = platform.GetClassDevs(kGuidBluetoothLeDeviceInterface, nullptr, 0x12);
  DeviceInfoData info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(platform.EnumDeviceInfo(set, 0, &info));
  char name[260] = {};
  ASSERT_TRUE(
      platform.GetDeviceRegistryProperty(set, &info, kSpdrpFriendlyName, name, sizeof name));
  EXPECT_STREQ(name, "Reader A");
  // "Reader A" has 8 characters and needs 9 bytes with its terminator, so a buffer of 8 fails.
  EXPECT_FALSE(platform.GetDeviceRegistryProperty(set, &info, kSpdrpFriendlyName, name, 8));

  std::uint32_t status = 0;
  ASSERT_TRUE(
      platform.GetDeviceProperty(set, &info, kDevpkeyDeviceDevNodeStatus, &status, sizeof status));
  EXPECT_EQ(status & kDnDeviceDisconnected, 0u);
  // The set and info obtained before stay in use: the status is looked up at the time of the call,
  // not frozen when the list was made.
  world.SetPresent(0, false);
  ASSERT_TRUE(
      platform.GetDeviceProperty(set, &info, kDevpkeyDeviceDevNodeStatus, &status, sizeof status));
  EXPECT_NE(status & kDnDeviceDisconnected, 0u);

  // Moves info on to the device without a name, for which the property call fails instead of
  // giving an empty text.
  ASSERT_TRUE(platform.EnumDeviceInfo(set, 1, &info));
  EXPECT_FALSE(
      platform.GetDeviceRegistryProperty(set, &info, kSpdrpFriendlyName, name, sizeof name));
  // With a structure size that is not accepted, even index 0 fails, though it was listed a moment
  // ago.
  info.cbSize = 28 + 8;
  EXPECT_FALSE(platform.EnumDeviceInfo(set, 0, &info));
  platform.DestroyDeviceInfoList(set);
  // A disconnected device stays listed; its status tells.
  EXPECT_EQ(ListNodes(kGuidBluetoothLeDeviceInterface, nullptr).size(), 2u);
}

TEST_F(SimDeviceSetTest, OpeningHonoursOpenableAndScriptedAnswers) {
  EXPECT_EQ(OpenInterface(kGuidBluetoothLeDeviceInterface, L"BTHLE\\DEV_SIM1"), kInvalidHandle);
  // Two answers are queued for opening device 0: the next open is refused with the scripted error,
  // which GetLastError then reports, and the one after it succeeds.
  world.ScriptAnswers(0, Operation::kOpen, std::nullopt,
                      {static_cast<HResult>(kErrorAccessDenied), 0});
  EXPECT_EQ(OpenInterface(kGuidBluetoothLeDeviceInterface, L"BTHLE\\DEV_AAAA"), kInvalidHandle);
  EXPECT_EQ(platform.GetLastError(), kErrorAccessDenied);
  const Handle device = OpenInterface(kGuidBluetoothLeDeviceInterface, L"BTHLE\\DEV_AAAA");
  ASSERT_NE(device, kInvalidHandle);
  EXPECT_EQ(world.OpenHandles(), 1);
  EXPECT_EQ(Services(device).size(), 2u);
  world.SetOpenable(0, false);
  // Whether a device can be opened also governs the nodes of its services. The handle opened
  // earlier is unaffected and still closes below.
  EXPECT_EQ(OpenInterface(WidenedGuid(kReaderService), L"BTHLE\\DEV_AAAA"), kInvalidHandle);
  EXPECT_TRUE(platform.CloseHandle(device));
  // The handle is gone after the first close, so a second one is refused.
  EXPECT_FALSE(platform.CloseHandle(device));
  // Refused opens count too: DEV_SIM1, the scripted refusal, the success and the service node make
  // four.
  EXPECT_EQ(world.CallCount(Operation::kOpen), 4);
}

}  // namespace
}  // namespace cardble::sim::test
