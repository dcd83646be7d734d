#include "platform/sim/SimWorldState.h"

#include "platform/sim/SimUuid.h"

namespace cardble::sim {
namespace {

// A script that names a device or characteristic never matches a call made without one; a script
// that leaves them out matches whatever the call gives.
bool Matches(const ScriptedAnswers& script, Operation operation, std::optional<int> device,
             const BthLeUuid* characteristic) {
  if (script.operation != operation) return false;
  if (script.device && script.device != device) return false;
  if (script.characteristic &&
      (characteristic == nullptr || !SameUuid(*script.characteristic, *characteristic)))
    return false;
  // A used-up list stops matching, so a later script for the same operation gets its turn.
  return !script.answers.empty() || script.always != 0;
}

}  // namespace

Handle SimWorld::State::AddHandle(HandleEntry entry) {
  const Handle handle = nextHandle++;
  handles.emplace(handle, std::move(entry));
  return handle;
}

DeviceState* SimWorld::State::Device(const Target& target) {
  if (target.generation != generation || target.device < 0 ||
      target.device >= static_cast<int>(devices.size()))
    return nullptr;
  return &devices[static_cast<std::size_t>(target.device)];
}

ServiceState* SimWorld::State::Service(const Target& target) {
  DeviceState* device = Device(target);
  if (device == nullptr || target.service < 0 ||
      target.service >= static_cast<int>(device->services.size()))
    return nullptr;
  return &device->services[static_cast<std::size_t>(target.service)];
}

CharacteristicState* SimWorld::State::CharacteristicAt(const Target& target,
                                                       std::uint16_t attributeHandle) {
  DeviceState* device = Device(target);
  if (device == nullptr) return nullptr;
  for (int index = 0; index < static_cast<int>(device->services.size()); ++index) {
    // A negative service means the target is the device itself, so no service is passed over.
    if (target.service >= 0 && index != target.service) continue;
    for (CharacteristicState& characteristic :
         device->services[static_cast<std::size_t>(index)].characteristics)
      if (characteristic.description.attributeHandle == attributeHandle) return &characteristic;
  }
  return nullptr;
}

CharacteristicState* SimWorld::State::CharacteristicOf(int device, const BthLeUuid& uuid) {
  if (device < 0 || device >= static_cast<int>(devices.size())) return nullptr;
  for (ServiceState& service : devices[static_cast<std::size_t>(device)].services)
    for (CharacteristicState& characteristic : service.characteristics)
      if (SameUuid(characteristic.description.uuid, uuid)) return &characteristic;
  return nullptr;
}

HResult SimWorld::State::TakeAnswer(Operation operation, std::optional<int> device,
                                    const BthLeUuid* characteristic) {
  // Counted before any script is looked at, so calls answered normally are in the total too.
  ++callCounts[operation];
  for (ScriptedAnswers& script : scripts) {
    if (!Matches(script, operation, device, characteristic)) continue;
    // Listed answers go before the standing one: with answers {5, 0} and always 7, successive
    // calls get 5, 0, 7, 7.
    HResult answer = script.always;
    if (!script.answers.empty()) {
      answer = script.answers.front();
      script.answers.pop_front();
      if (script.repeat) script.answers.push_back(answer);
    }
    // A scripted 0 uses up its place in the list but lets the call behave normally, so it is no
    // failure.
    if (answer != 0) ++failedCounts[operation];
    return answer;
  }
  return 0;
}

// Registrations and threads share the handle table but have counts of their own, so they are left
// out here.
int SimWorld::State::OpenHandleCount() const {
  int count = 0;
  for (const auto& [handle, entry] : handles)
    if (!std::holds_alternative<std::shared_ptr<Registration>>(entry) &&
        !std::holds_alternative<std::shared_ptr<ThreadEntry>>(entry))
      ++count;
  return count;
}

// The old worlds' registrations are never called back again (deliveries go to the current
// generation only), so one a library kept after a refused unregistration does not count against
// the next world. It stays in the table: the record it points at is still the library's.
int SimWorld::State::LiveRegistrationCount() const {
  int count = 0;
  for (const auto& [handle, entry] : handles)
    if (const auto* registration = std::get_if<std::shared_ptr<Registration>>(&entry))
      if ((*registration)->target.generation == generation) ++count;
  return count;
}

void SimWorld::State::WakeTimedWaiters() {
  if (waits.Virtual())
    waits.WakeTimedWaits();
  else
    NotifyEveryWait();
}

void SimWorld::State::NotifyEveryWait() {
  changed.notify_all();
  sleepers.notify_all();
  hostWaits.notify_all();
  for (auto& [handle, entry] : handles)
    if (auto* event = std::get_if<std::shared_ptr<EventState>>(&entry))
      (*event)->waiters.notify_all();
}

void SimWorld::State::AddRecord(Record record) {
  std::lock_guard<std::recursive_mutex> held(recordLock);
  records.push_back(record);
  // A copy: the observer may replace itself, or make records of its own on this thread.
  const std::function<void(const Record&)> observe = observer;
  if (observe) observe(record);
}

void SimWorld::State::WaitOnce(std::unique_lock<std::mutex>& held,
                               std::optional<std::uint64_t> deadline, std::condition_variable* on) {
  std::condition_variable& variable = on != nullptr ? *on : changed;
  const bool notificationWaits = busy && std::this_thread::get_id() == notificationThread;
  if (notificationWaits) notificationWaitsOnTheClock = true;
  waits.Wait(held, deadline, variable);
  if (notificationWaits) notificationWaitsOnTheClock = false;
}

}  // namespace cardble::sim
