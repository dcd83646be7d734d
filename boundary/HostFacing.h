// The object a host is handed: a reader class whose every slot enters through the host boundary
// (hostabi/HostBoundary.h). It adds no field and no slot, so the object's layout and its table's
// shape are the reader class's own; only the entries of slots 0-14 are these. The reader classes
// themselves stay free of the boundary: their own calls of their slots (the worker's Subscribe, a
// reader's call of its base class's Receive) need no wrapping but pass through it harmlessly when
// made virtually.
#pragma once

#include <cardble/cardble.h>

#include "base/FramingObserver.h"
#include "hostabi/HostBoundary.h"

namespace cardble {

template <class Reader>
class HostFacing final : public Reader {
 public:
  using Reader::Reader;

  void* CARDBLE_THISCALL DestroyConnection(unsigned int flags) override {
    void* const self = this;  // the answer also when the destruction fails
    return EnterFromHost("DestroyConnection", host_step::Close{this}, self,
                         [&] { return Reader::DestroyConnection(flags); });
  }
  bool CARDBLE_THISCALL SetDecoderValue(std::int32_t value) override {
    return EnterFromHost("SetDecoderValue", host_step::NotRecorded{}, false,
                         [&] { return Reader::SetDecoderValue(value); });
  }
  bool CARDBLE_THISCALL SetDecoderMap(DecoderMap map) override {
    return EnterFromHost("SetDecoderMap", host_step::NotRecorded{}, false,
                         [&] { return Reader::SetDecoderMap(map); });
  }
  bool CARDBLE_THISCALL DecoderQuery(std::int32_t a, std::int32_t b, std::int32_t c,
                                     std::int32_t d) override {
    return EnterFromHost("DecoderQuery", host_step::NotRecorded{}, false,
                         [&] { return Reader::DecoderQuery(a, b, c, d); });
  }
  bool CARDBLE_THISCALL DecoderFetch(std::int32_t a, std::int32_t b, std::int32_t* count,
                                     std::int32_t c, std::int32_t d) override {
    return EnterFromHost("DecoderFetch", host_step::NotRecorded{}, false,
                         [&] { return Reader::DecoderFetch(a, b, count, c, d); });
  }
  void CARDBLE_THISCALL Idle() override {
    EnterFromHost("Idle", host_step::NotRecorded{}, [&] { Reader::Idle(); });
  }
  const char* CARDBLE_THISCALL GetName() override {
    return EnterFromHost("GetName", host_step::NotRecorded{}, static_cast<const char*>(this->name),
                         [&] { return Reader::GetName(); });
  }
  bool CARDBLE_THISCALL MatchName(const char* text) override {
    return EnterFromHost("MatchName", host_step::NotRecorded{}, false,
                         [&] { return Reader::MatchName(text); });
  }
  std::int32_t CARDBLE_THISCALL Send(const unsigned char* data, std::int32_t length,
                                     std::int32_t unused) override {
    return EnterFromHost("Send", host_step::Send{this, data, length}, std::int32_t{-1},
                         [&] { return Reader::Send(data, length, unused); });
  }
  std::int32_t CARDBLE_THISCALL Receive(unsigned char* buffer, std::int32_t* length) override {
    const host_step::Receive step{this, buffer, length};
    return EnterFromHost("Receive", step, std::int32_t{-1}, [&] {
      const std::int32_t result = Reader::Receive(buffer, length);
      // What the host was handed is the host's: no reader looks at those bytes again.
      if (buffer != nullptr) MarkForgotten(buffer, static_cast<std::size_t>(step.capacity));
      return result;
    });
  }
  void CARDBLE_THISCALL SetDataCallback(DataCallback callback, void* context) override {
    EnterFromHost("SetDataCallback", host_step::NotRecorded{},
                  [&] { Reader::SetDataCallback(callback, context); });
  }
  std::int32_t CARDBLE_THISCALL GetConnectionType(std::int32_t unused) override {
    return EnterFromHost("GetConnectionType", host_step::NotRecorded{}, std::int32_t{0},
                         [&] { return Reader::GetConnectionType(unused); });
  }
  std::int32_t CARDBLE_THISCALL GetDefaultTimeout() override {
    return EnterFromHost("GetDefaultTimeout", host_step::NotRecorded{}, std::int32_t{0},
                         [&] { return Reader::GetDefaultTimeout(); });
  }
  bool CARDBLE_THISCALL Open() override {
    return EnterFromHost("Open", host_step::NotRecorded{}, false, [&] { return Reader::Open(); });
  }
  bool CARDBLE_THISCALL Subscribe(GattDeviceContext* context) override {
    return EnterFromHost("Subscribe", host_step::NotRecorded{}, false,
                         [&] { return Reader::Subscribe(context); });
  }
};

}  // namespace cardble
