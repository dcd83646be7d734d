// The families the robustness suites play are the family table's rows: each device the suites
// build is recognised as the row its family is named after, every row is played, and the
// characteristics a row's framing names are the ones its devices have.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "boundary/ConnectionFactory.h"
#include "boundary/DeviceRegistry.h"
#include "boundary/FamilyTable.h"
#include "robustness/RobustnessTest.h"

namespace cardble::test {
namespace {

class FamilyTableTest : public RobustnessTest {
 protected:
  // The row the device of the family is recognised as; null when none.
  const FamilyRow* RowOfDevice(Family family, UnownedContext& context) {
    const std::string friendlyName = "Reader" + FamilyName(family);
    world.AddDevice(FamilyDevice(family, friendlyName));
    const std::optional<std::string> path =
        FindDevicePath(FamilyConnectionName(friendlyName).c_str());
    if (!path) return nullptr;
    context = OpenDeviceContext(*path);
    int index = 0;
    const Guid* service = context ? DecidingService(*context, &index) : nullptr;
    if (service == nullptr) return nullptr;
    context->DiscoverCharacteristics(context->services[index]);
    return RecogniseFamily(*service, *context);
  }
};

TEST_F(FamilyTableTest, EveryRowIsPlayedAndItsFramingNamesItsDevicesCharacteristics) {
  std::set<std::string> played;
  for (const Family family : kEveryFamily) {
    UnownedContext context;
    const FamilyRow* row = RowOfDevice(family, context);
    ASSERT_NE(row, nullptr) << FamilyName(family);
    // TorvexCWriteBackPacks: the TorvexCWriteBack row under the global flag 1.
    EXPECT_EQ(FamilyName(family).rfind(row->name, 0), 0u) << FamilyName(family);
    played.insert(row->name);
    const FamilyFraming& framing = row->framing;
    for (const Guid* named :
         {framing.responses, framing.cardData, framing.status, framing.writeBack})
      if (named != nullptr) {
        EXPECT_NE(context->FindCharacteristic(named), nullptr) << row->name;
      }
  }
  for (const FamilyRow& row : FamilyTable()) EXPECT_EQ(played.count(row.name), 1u) << row.name;
}

}  // namespace
}  // namespace cardble::test
