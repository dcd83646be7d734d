// The pieces of a scenario's text that a recorded session is written in as it goes (the journal,
// SessionJournal.h) and put together from at each close and at the end (JournalScenario.h). Every
// piece is JSON whose strings escape each byte below 0x20: a raw tab or line feed in a piece is
// always the piece's own layout, never a byte of a name or a value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/SessionRecord.h"

namespace cardble::record {

// The file's opening, up to the devices: its description and the session's settings.
std::string SessionHeadText(const SessionRecord& record);
// A device's opening, up to its services included; the caller closes it.
std::string DeviceHeadText(const RecordedDevice& device);
// The items of a device's faults list (answer runs after the last error dropped); empty when
// no operation failed.
std::string FaultItemsText(const std::vector<AnswerSequence>& faults);
std::string HexText(const Bytes& bytes);
std::string QuotedText(std::string_view text);
// What a write is recognised by in an on_write entry: its characteristic and bytes.
std::string WriteKeyText(const std::string& characteristic, const Bytes& value);
void AppendWriteKeyText(std::string& out, std::string_view characteristic,
                        const unsigned char* value, std::size_t count);
// A script entry at its time, and a notification's own part (for an on_write's then).
std::string TimedText(const TimedNotification& entry);
std::string NotifyText(const TimedNotification& entry);
// The same, appended to out (a buffer kept for its capacity).
void AppendTimedText(std::string& out, const TimedNotification& entry);
void AppendNotifyText(std::string& out, const TimedNotification& entry);
void AppendHex(std::string& out, const unsigned char* bytes, std::size_t count);
std::string StepText(const RecordedStep& step);
std::string WaitForText(const std::string& event);
std::string WaitMsText(std::uint32_t ms);
std::string EventText(const RecordedEvent& event, bool redacted);
void AppendEventText(std::string& out, const RecordedEvent& event, bool redacted);

}  // namespace cardble::record
