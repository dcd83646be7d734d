#include "platform/win32/BluetoothGattApi.h"

namespace cardble::win32 {
namespace {

template <typename Function>
void Resolve(WinHandle module, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(GetProcAddress(module, name));
}

BluetoothGattApi Load() {
  BluetoothGattApi api;
  // Only from the system folder, so that no file of that name beside the host is picked up. The
  // module stays loaded for the life of the process: releasing it would have to happen while this
  // DLL unloads, where no library may be released.
  WinHandle module = LoadLibraryExW(L"BluetoothApis.dll", nullptr, kLoadLibrarySearchSystem32);
  if (module == nullptr) return api;
  Resolve(module, "BluetoothGATTGetServices", api.getServices);
  Resolve(module, "BluetoothGATTGetCharacteristics", api.getCharacteristics);
  Resolve(module, "BluetoothGATTGetDescriptors", api.getDescriptors);
  Resolve(module, "BluetoothGATTGetDescriptorValue", api.getDescriptorValue);
  Resolve(module, "BluetoothGATTSetDescriptorValue", api.setDescriptorValue);
  Resolve(module, "BluetoothGATTGetCharacteristicValue", api.getCharacteristicValue);
  Resolve(module, "BluetoothGATTSetCharacteristicValue", api.setCharacteristicValue);
  Resolve(module, "BluetoothGATTRegisterEvent", api.registerEvent);
  Resolve(module, "BluetoothGATTUnregisterEvent", api.unregisterEvent);
  return api;
}

}  // namespace

const BluetoothGattApi& BluetoothGattApi::Get() {
  static const BluetoothGattApi api = Load();
  return api;
}

}  // namespace cardble::win32
