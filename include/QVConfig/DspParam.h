// _tagDSPPARAM: the settings of the audio-effect (DSP) plug-ins as one
// fixed-size record, handed to and from IConfigManager (SaveDspParam,
// GetDspParam, BroadcastReload, BroadcastDspValue) and carried byte for byte
// in the announcements between processes.
//
// Binary contract: 6168 bytes, the offsets asserted below; separately built
// hosts and other processes read it as raw bytes. Never move a field.
//
// Thread contract: a plain value. Ownership: whoever declares it; observers
// receive a pointer valid during the call only.
//
// Strings are zero-terminated byte strings in the ANSI code page. A record
// from outside is not trusted: the manager reads at most the field's size of
// each string and clamps the count to 0..kDspMaxPlugins.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kDspMaxPlugins = 20;
inline constexpr size_t kDspPathSize = 1024;
inline constexpr size_t kDspNameSize = 128;  // a name holds at most 127 bytes

struct _tagDSPPARAM {
  char path[kDspPathSize];                   // plug-in folder
  int32_t count;                             // listed plug-ins, 0..20
  char names[kDspMaxPlugins][kDspNameSize];  // file names of the listed plug-ins
  uint8_t enabled[kDspMaxPlugins];           // 1 when plug-in i is enabled
  uint8_t reserved[2560];                    // zero
};

static_assert(sizeof(_tagDSPPARAM) == 6168);
static_assert(offsetof(_tagDSPPARAM, path) == 0);
static_assert(offsetof(_tagDSPPARAM, count) == 1024);
static_assert(offsetof(_tagDSPPARAM, names) == 1028);
static_assert(offsetof(_tagDSPPARAM, enabled) == 3588);
static_assert(offsetof(_tagDSPPARAM, reserved) == 3608);
