// The announcements the configuration message centre carries between
// processes: building their payloads and decoding what arrives.
//
// Payload (little-endian, no padding): a 32-bit signed type, then its body:
//   0  section, key: each a byte string ending in a zero byte
//   1  nothing                        (NotifySignal)
//   2  a _tagDSPPARAM record          (BroadcastReload)
//   4  a _tagDSPPARAM record          (SaveDspParam)
//   5  a _tagDSPPARAM record          (no sender here)
//   6  a _tagDSPPARAM record, int32   (BroadcastDspValue)
//
// Thread contract: any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QVConfig/DspParam.h"

namespace qv::config {

// Every announcement travels with user value 7 to client 4101 (mask 0).
inline constexpr uint32_t kAnnouncementUserValue = 7;
inline constexpr int32_t kConfigClientId = 4101;

enum class Delivery {
  kNone,  // nothing to deliver
  kPost,  // queued to the UI thread (methods 0-2)
  kSend,  // delivered to the UI thread while the receiving thread waits (4-6)
};

struct Announcement {
  Delivery delivery = Delivery::kNone;
  int method = 0;                        // "ConfigOb" method code
  std::string section, key;              // method 0
  std::unique_ptr<_tagDSPPARAM> record;  // methods 4-6: a copy, zeroed where the payload was cut short
  int value = 0;                         // method 6
};

// What a received payload asks for. Only user value 7 is understood; types
// 3, 7 and above and negative types ask for nothing. A payload shorter than
// 4 bytes is read as a type-0 body from its first byte. A record cut short
// reads as a zeroed record (and then the value of type 6 as 0); a value cut
// short reads as 0; a string whose zero byte is not inside the payload reads
// as empty, and a key is read only after a complete section.
Announcement DecodeAnnouncement(uint32_t user_value, const void* payload, size_t length);

std::vector<uint8_t> ChangePayload(const std::string& section, const std::string& key);
std::vector<uint8_t> SignalPayload();
// Types 2, 4 and 5.
std::vector<uint8_t> RecordPayload(int32_t type, const _tagDSPPARAM& record);
std::vector<uint8_t> ValuePayload(const _tagDSPPARAM& record, int32_t value);

}  // namespace qv::config
