#include "platform/bluez/BluezErrors.h"

#include <utility>

namespace cardble::bluez {
namespace {

constexpr std::pair<std::string_view, HResult> kAnswers[] = {
    {"org.bluez.Error.NotAuthorized", kInsufficientAuthentication},
    {"org.bluez.Error.AuthenticationFailed", kInsufficientAuthentication},
    {"org.bluez.Error.NotPermitted", kInsufficientEncryption},
    {"org.bluez.Error.NotConnected", kDeviceNotConnected},
    {"org.bluez.Error.InProgress", kBusy},
    {"org.bluez.Error.NotSupported", kNotSupported},
    {"org.bluez.Error.InvalidArguments", kInvalidParameter},
    {"org.bluez.Error.InvalidValueLength", kInvalidParameter},
    {"org.bluez.Error.DoesNotExist", kNotFound},
    {"org.freedesktop.DBus.Error.UnknownObject", kNotFound},
    {"org.freedesktop.DBus.Error.UnknownMethod", kNotFound},
    {"org.freedesktop.DBus.Error.ServiceUnknown", kDeviceNotConnected},
    {"org.freedesktop.DBus.Error.NoReply", kTimedOut},
    {"org.freedesktop.DBus.Error.Timeout", kTimedOut},
};

}  // namespace

HResult AnswerForError(std::string_view dbusErrorName, std::string_view message) {
  if (dbusErrorName == "org.bluez.Error.Failed" && message == "Not connected")
    return kDeviceNotConnected;
  for (const auto& [name, answer] : kAnswers)
    if (name == dbusErrorName) return answer;
  return kGenericFailure;
}

}  // namespace cardble::bluez
