/*
 * Turns configuration announcements into byte payloads and back: the encoders write a
 * little-endian 32-bit type followed by its body, and DecodeAnnouncement reads the type, picks a
 * delivery and method from it, and copies the body into an Announcement. Decoding never reads past
 * length, and a body that is cut short leaves the matching fields at their zero or empty defaults.
 */
#include "config/announcement.h"

#include <cstring>

namespace qv::config {
namespace {

int32_t ReadInt32(const uint8_t* p) {
  // Assembles the value from little-endian bytes whatever the host order: 01 00 00 00 gives 1, and
  // FF FF FF FF gives -1.
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void AppendInt32(std::vector<uint8_t>* out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

// The bytes from `*pos` up to the next zero byte, which must lie inside the
// payload; false (and `*pos` unchanged) otherwise.
bool ReadString(const uint8_t* data, size_t length, size_t* pos, std::string* out) {
  if (*pos >= length) return false;
  const void* zero = std::memchr(data + *pos, 0, length - *pos);
  if (zero == nullptr) return false;
  size_t end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
  out->assign(reinterpret_cast<const char*>(data + *pos), end - *pos);
  *pos = end + 1;
  return true;
}

}  // namespace

Announcement DecodeAnnouncement(uint32_t user_value, const void* payload, size_t length) {
  Announcement a;
  if (user_value != kAnnouncementUserValue) return a;
  const uint8_t* data = static_cast<const uint8_t*>(payload);
  // A null payload is read as an empty one.
  if (data == nullptr) length = 0;
  size_t pos = 0;
  int32_t type = 0;
  // With fewer than 4 bytes the type stays 0 and pos stays 0, so the section is read from the
  // first byte.
  if (length >= 4) {
    type = ReadInt32(data);
    pos = 4;
  }
  switch (type) {
    case 0: {
      a.delivery = Delivery::kPost;
      a.method = 0;
      if (ReadString(data, length, &pos, &a.section)) ReadString(data, length, &pos, &a.key);
      break;
    }
    case 1:
    case 2:
      a.delivery = Delivery::kPost;
      a.method = type;
      break;
    case 4:
    case 5:
    case 6: {
      a.delivery = Delivery::kSend;
      a.method = type;
      a.record = std::make_unique<_tagDSPPARAM>();
      // Zeroed first, so a payload too short for the whole record leaves every field at zero.
      std::memset(a.record.get(), 0, sizeof(_tagDSPPARAM));
      // pos is 0 or 4 here and never beyond length, so the subtraction cannot wrap.
      if (length - pos >= sizeof(_tagDSPPARAM)) {
        std::memcpy(a.record.get(), data + pos, sizeof(_tagDSPPARAM));
        pos += sizeof(_tagDSPPARAM);
        if (type == 6 && length - pos >= 4) a.value = ReadInt32(data + pos);
      }
      break;
    }
    default:  // 3, 7 and above, negative: not ours
      break;
  }
  return a;
}

std::vector<uint8_t> ChangePayload(const std::string& section, const std::string& key) {
  std::vector<uint8_t> out;
  // Four bytes of type, both strings, and their two zero bytes.
  out.reserve(4 + section.size() + key.size() + 2);
  AppendInt32(&out, 0);
  out.insert(out.end(), section.begin(), section.end());
  out.push_back(0);
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(0);
  return out;
}

std::vector<uint8_t> SignalPayload() {
  std::vector<uint8_t> out;
  AppendInt32(&out, 1);
  return out;
}

std::vector<uint8_t> RecordPayload(int32_t type, const _tagDSPPARAM& record) {
  std::vector<uint8_t> out;
  out.reserve(4 + sizeof record);
  AppendInt32(&out, type);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  // The record is copied byte for byte in its in-memory layout.
  out.insert(out.end(), bytes, bytes + sizeof record);
  return out;
}

std::vector<uint8_t> ValuePayload(const _tagDSPPARAM& record, int32_t value) {
  std::vector<uint8_t> out = RecordPayload(6, record);
  AppendInt32(&out, value);
  return out;
}

}  // namespace qv::config
