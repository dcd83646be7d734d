// Loading worlds from their JSON description, and the errors that name the place in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "SimPlatformCalls.h"
#include "platform/sim/JsonFile.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimUuid.h"
#include "platform/sim/WorldLoader.h"
#include "support/ProcessEnvironment.h"

namespace cardble::sim::test {
namespace {

using nlohmann::json;

// The cases in ErrorsNameThePlace address this text by position, such as /services/1/uuid or
// /script/0/at_ms, so moving an entry changes what they test. In the raw string the doubled
// backslash is JSON's own escape and stands for one backslash in the instance id.
const char* const kReader = R"({
  "friendly_name": "Reader 1", "instance_id": "BTHLE\\DEV_01",
  "services": [ { "uuid": "0508e6f8-ad82-898f-f843-e3410cb60102",
    "characteristics": [
      { "uuid": "0508e6f8-ad82-898f-f843-e3410cb60200", "properties": ["read", "write"] },
      { "uuid": "0508e6f8-ad82-898f-f843-e3410cb60202", "properties": ["notify"] } ] },
    { "uuid": "2220" } ],
  "reads": { "0508e6f8-ad82-898f-f843-e3410cb60200": ["c10203"] },
  "faults": [ { "operation": "write", "characteristic": "0508e6f8-ad82-898f-f843-e3410cb60200",
                "answers": ["0x8065000F", "0"] } ],
  "script": [ { "at_ms": 5000, "disconnect": true },
              { "on_write": "0508e6f8-ad82-898f-f843-e3410cb60200", "hex": "c1",
                "then": [ { "queue_read": "0508e6f8-ad82-898f-f843-e3410cb60200", "hex": "9000" } ] } ]
})";

// Each test starts from an empty world whose clock moves only by Advance, so scripts with a time
// run when the test says so.
class WorldLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.SetTimeScale(0);
  }
  // Loads a one-device array whose device is kReader with one change; the error's place.
  std::string ErrorPlace(const std::string& pointer, const json& value) {
    json devices = json::array({json::parse(kReader)});
    // Assigning through a pointer replaces a value that is there and adds one that is not, which
    // is how /colour becomes an unknown key.
    devices[0][json::json_pointer(pointer)] = value;
    try {
      LoadDevices(devices, "/devices", world);
    } catch (const WorldError& error) {
      return error.where();
    }
    // This text equals none of the expected places, so a change that is wrongly accepted fails the
    // comparison.
    return "no error";
  }

  SimWorld& world = SimWorld::Instance();
};

TEST_F(WorldLoaderTest, LoadsDevicesWithReadsFaultsAndScripts) {
  LoadDevices(json::array({json::parse(kReader)}), "/devices", world);
  ASSERT_EQ(world.DeviceCount(), 1);
  const Guid service = WidenedGuid(*ParseUuid("0508e6f8-ad82-898f-f843-e3410cb60102"));
  // The second service gives only the short uuid 2220, and it is found under the widened form of
  // it.
  ASSERT_EQ(ListNodes(WidenedGuid(ShortUuid(0x2220)), nullptr).size(), 1u);
  // The id is the device's, so the service node is matched through its parent.
  const Handle handle = OpenInterface(service, L"BTHLE\\DEV_01");
  ASSERT_NE(handle, kInvalidHandle);
  std::vector<BthLeGattCharacteristic> characteristics(4);
  std::uint16_t count = 0;
  // With a null service the call lists the characteristics of the service that the handle stands
  // for: 2, though there is room for 4.
  ASSERT_EQ(
      ThePlatform().GattGetCharacteristics(handle, nullptr, 4, characteristics.data(), &count, 0),
      0);
  ASSERT_EQ(count, 2);
  // The order is that of the JSON, so index 0 is the characteristic for reading and writing and
  // index 1 the one that notifies.
  EXPECT_TRUE(characteristics[1].IsNotifiable);

  // The fault's answers are used in order: the first write gets 0x8065000F, the second gets 0 and
  // goes through.
  EXPECT_EQ(Write(handle, characteristics[0], {0xc1}), kInsufficientEncryption);
  EXPECT_EQ(Write(handle, characteristics[0], {0xc1}), 0);
  EXPECT_EQ(Read(handle, characteristics[0], 16), Bytes({0xc1, 0x02, 0x03}));
  // The write of c1 matched the on_write script, which queued 9000 behind the c10203 given under
  // reads, so the two values come in that order.
  EXPECT_EQ(Read(handle, characteristics[0], 16), Bytes({0x90, 0x00}));

  // Scripts with a time wait for this call; the disconnect is due 5000 ms later, exactly where
  // Advance takes the clock.
  StartScripts(world);
  world.Advance(5000);
  world.WaitForIdle();
  EXPECT_EQ(Write(handle, characteristics[0], {0xc1}), kDeviceNotConnected);
  // The disconnect does not close the handle, so the test still does.
  ThePlatform().CloseHandle(handle);
}

TEST_F(WorldLoaderTest, ErrorsNameThePlace) {
  // The pointer is relative to the device, the expected place to the whole description, hence the
  // /devices/0 in front. Two cases spoil the same read in different ways: "c1x0" has a character
  // that is no hex digit, "c10" an odd number of digits. The on_write case is a well-formed uuid
  // that the device does not have.
  const struct {
    const char* pointer;
    json value;
    const char* where;
  } cases[] = {
      {"/colour", "red", "/devices/0/colour"},
      {"/reads/0508e6f8-ad82-898f-f843-e3410cb60200/0", "c1x0",
       "/devices/0/reads/0508e6f8-ad82-898f-f843-e3410cb60200/0"},
      {"/reads/0508e6f8-ad82-898f-f843-e3410cb60200/0", "c10",
       "/devices/0/reads/0508e6f8-ad82-898f-f843-e3410cb60200/0"},
      {"/services/1/uuid", "22201", "/devices/0/services/1/uuid"},
      {"/faults/0/operation", "erase", "/devices/0/faults/0/operation"},
      {"/faults/0/answers/1", "0xZZ", "/devices/0/faults/0/answers/1"},
      {"/services/0/characteristics/1/properties/0", "broadcast",
       "/devices/0/services/0/characteristics/1/properties/0"},
      {"/script/1/on_write", "0508e6f8-ad82-898f-f843-e3410cb60299",
       "/devices/0/script/1/on_write"},
      {"/script/0/at_ms", -5, "/devices/0/script/0/at_ms"},
      {"/script/1/then/0/hex", "123", "/devices/0/script/1/then/0/hex"},
  };
  for (const auto& c : cases) {
    // Each case loads into an emptied world, so nothing from the case before can affect it.
    world.Reset();
    EXPECT_EQ(ErrorPlace(c.pointer, c.value), c.where) << c.pointer;
  }
}

TEST_F(WorldLoaderTest, WorldFileErrorsStartWithTheFile) {
  const std::string path = ::testing::TempDir() + "cardble_world_test.json";
  const auto refusal = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    try {
      LoadWorldFile(path, world);
    } catch (const WorldError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  const struct {
    std::string text;
    std::string refusal;  // how the message goes on after the file's path
  } cases[] = {
      {"{ not json", ":line 1, column 4: not JSON: syntax error"},
      {"[]", ": expected an object"},
      {R"({"devices": [], "speed": 2})", ":/speed: unknown key \"speed\""},
      {R"({"devices": [], "devices": []})", ":/devices: duplicate key"},
      {R"({"devices": [{"faults": [{"operation": "open", "always": "0x1FFFFFFFFFFFFFFFFFFFF"}]}]})",
       ":/devices/0/faults/0/always: answer does not fit in 32 bits"},
      {R"({"devices": [{"faults": [{"operation": "open", "answers": ["99999999999999999999999"]}]}]})",
       ":/devices/0/faults/0/answers/0: answer does not fit in 32 bits"},
      {R"({"time_scale": 1e-300})", ":/time_scale: must be a number from 0.001 to 10000"},
      {R"({"time_scale": 1e308})", ":/time_scale: must be a number from 0.001 to 10000"},
      {R"({"time_scale": 0})", ":/time_scale: must be a number from 0.001 to 10000"},
      {R"({"devices": )" + std::string(100000, '['),
       ":/devices/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0: nested deeper "
       "than 32 levels"},
      {R"({"time_scale": 50, "devices": [{"friendly_name": null}]})", "no error"},
      // A scenario's own keys are its host's, and pass.
      {R"({"description": "d", "global_flag": 1, "auto_receive": true, "host": [{"x": 1}],
           "expect": [], "time_scale": 50})",
       "no error"},
  };
  for (const auto& c : cases) {
    world.Reset();
    const std::string expected = c.refusal == "no error" ? c.refusal : path + c.refusal;
    EXPECT_EQ(refusal(c.text).rfind(expected, 0), 0u) << refusal(c.text).substr(0, 200);
  }
  EXPECT_EQ(world.TimeScale(), 50);
  std::remove(path.c_str());
}

// Only a regular file of bounded size is read: a device or a pipe might never end.
TEST_F(WorldLoaderTest, WorldFileThatIsNoBoundedRegularFileIsRefused) {
  const std::string big = ::testing::TempDir() + "cardble_big_world.json";
  {
    std::ofstream file(big, std::ios::binary);
    file << R"({"devices": [], "time_scale": 1)" << std::string(kMaxJsonFileBytes, ' ') << "}";
  }
  struct Case {
    std::string path;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {::testing::TempDir(), ::testing::TempDir() + ": is not a regular file"},
      {"/nonexistent/world.json",
       "/nonexistent/world.json: cannot be read: No such file or directory"},
      {big, big + ": is larger than 4 MiB"},
  };
#if !defined(_WIN32)
  cases.push_back({"/dev/zero", "/dev/zero: is not a regular file"});  // a device that never ends
#endif
  for (const auto& c : cases) {
    try {
      LoadWorldFile(c.path, world);
      ADD_FAILURE() << c.path << " was read";
    } catch (const WorldError& error) {
      EXPECT_EQ(std::string(error.what()), c.refusal);
    }
  }
  std::remove(big.c_str());
}

TEST(WorldFromEnvironmentTest, UnusableFileLeavesAnEmptyWorldWithOneLine) {
  // The threadsafe style runs the test program anew for the child, so the world there has not been
  // created yet and its first use reads CARDBLE_WORLD. A plain fork would inherit an instance that
  // earlier tests had already made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // /dev/zero would be read without end were it read at all.
  for (const char* path : {"/nonexistent/world.json", "/dev/zero"}) {
    EXPECT_EXIT(
        {
          cardble::test::SetProcessEnvironment("CARDBLE_WORLD", path);
          std::exit(SimWorld::Instance().DeviceCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), std::string("CARDBLE_WORLD not used.*") + path);
  }
}

TEST(WorldFromEnvironmentTest, UsableFileIsLoadedOnFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ::testing::TempDir() + "cardble_env_world.json";
  // The child runs the test from its start and writes the same text again; it exits inside
  // EXPECT_EXIT, so only the parent gets to remove the file.
  std::ofstream(path) << R"({"devices": [{"friendly_name": "Reader"}, {}]})";
  EXPECT_EXIT(
      {
        cardble::test::SetProcessEnvironment("CARDBLE_WORLD", path.c_str());
        std::exit(SimWorld::Instance().DeviceCount());
      },
      ::testing::ExitedWithCode(2), "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace cardble::sim::test
