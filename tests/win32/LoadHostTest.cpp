// A host that loads cardble.dll at run time, as Windows hosts do, against the real Windows
// platform, and reads the DLL's version resource. Under Wine's own Bluetooth stack there are no
// Bluetooth LE devices: the device list comes back empty, so no Bluetooth GATT function is ever
// called (Wine's abort the process).
#include <cardble/cardble.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

int foundCalls = 0;
void CARDBLE_CDECL CountFound(const char*, const DeviceFoundInfo*) { ++foundCalls; }

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("cardble.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed with error " << GetLastError();
    enumDevices_ = Export<EnumDevicesFunction>("EnumDevices");
    openConnection_ = Export<OpenConnectionFunction>("OpenConnection");
    setGlobalFlag_ = Export<SetGlobalFlagFunction>("SetGlobalFlag");
    ASSERT_NE(enumDevices_, nullptr);
    ASSERT_NE(openConnection_, nullptr);
    ASSERT_NE(setGlobalFlag_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }

  template <typename Function>
  Function Export(const char* name) {
    // Through void(*)(): GetProcAddress's type says nothing of the function's real one.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
  EnumDevicesFunction enumDevices_ = nullptr;
  OpenConnectionFunction openConnection_ = nullptr;
  SetGlobalFlagFunction setGlobalFlag_ = nullptr;
};

TEST_F(LoadedLibrary, EnumDevicesWithoutBluetoothDevicesCountsNoneAndCallsNoOne) {
  foundCalls = 0;
  EXPECT_EQ(enumDevices_(&CountFound), 0);
  EXPECT_EQ(enumDevices_(&CountFound), 0);
  EXPECT_EQ(foundCalls, 0);
}

TEST_F(LoadedLibrary, OpenConnectionOfANameNotFoundIsNull) {
  EXPECT_EQ(openConnection_("BLE://Reader"), nullptr);  // before any enumeration
  enumDevices_(&CountFound);
  EXPECT_EQ(openConnection_("BLE://Reader"), nullptr);
  EXPECT_EQ(openConnection_(""), nullptr);
}

TEST_F(LoadedLibrary, SetGlobalFlagThenUnloadsCompletely) {
  setGlobalFlag_(1);
  setGlobalFlag_(0);
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  // Nothing of the library (a thread, a second reference) keeps it in the process.
  EXPECT_EQ(GetModuleHandleA("cardble.dll"), nullptr);
}

// The version resource carries the project's version, as Explorer and installers read it.
TEST(VersionResource, CarriesTheProjectVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA("cardble.dll", &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA("cardble.dll", 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, (DWORD{CARDBLE_VERSION_MAJOR} << 16) | CARDBLE_VERSION_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS, DWORD{CARDBLE_VERSION_PATCH} << 16);
  char* text = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904b0\\FileVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, CARDBLE_VERSION_TEXT);
}

}  // namespace
