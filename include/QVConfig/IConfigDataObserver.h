// IConfigDataObserver: an observer base that turns the notifications of
// "ConfigOb" (configuration changes, local and from other processes) into
// typed calls. Attach a subclass with
// AfxGetMessageManager()->AttachMessage("ConfigOb", observer, priority) and
// override the handlers of interest; the defaults do nothing.
//
// Payload decoding: a value that is missing or of another type reads as an
// empty string, 0 or a null record. Methods 7 and above are ignored.
//
// Thread contract: handlers run on the UI thread (the message manager
// delivers there). Arguments, the record included, are valid during the call
// only: copy what is needed later.
//
// The virtual slot order (destructor, OnNotify, then the handlers as
// declared) is a binary contract between separately built deliverables.
#pragma once

#include <cstddef>
#include <string>

#include "QVConfig/DspParam.h"
#include "QVCore/IMessageManager.h"
#include "QVLib/Variant.h"

// The message name of configuration notifications.
inline constexpr char kConfigMessage[] = "ConfigOb";

class IConfigDataObserver : public virtual IMessageObserver {
 public:
  int OnNotify(int method, QVLib::MessageArgs* args) override {
    switch (method) {
      case 0:
        OnConfigChanged(Text(args, 0), Text(args, 1));
        break;
      case 1:
        OnConfigSignal();
        break;
      case 2:
        OnConfigReload();
        break;
      case 3:
        OnConfigEvent3();
        break;
      case 4:
        OnDspParamSaved(Record(args, 0));
        break;
      case 5:
        OnDspParamChanged(Record(args, 0));
        break;
      case 6:
        OnDspParamValue(Record(args, 0), Int(args, 1));
        break;
      default:
        break;
    }
    return 0;
  }

  // Method 0: the value of (section, key) changed; read it from the manager.
  virtual void OnConfigChanged(const std::string& section, const std::string& key) { (void)section, (void)key; }
  // Method 1: NotifySignal.
  virtual void OnConfigSignal() {}
  // Method 2: the settings were reloaded as a whole (BroadcastReload).
  virtual void OnConfigReload() {}
  // Method 3: no sender in this system.
  virtual void OnConfigEvent3() {}
  // Method 4: the plug-in settings were saved (SaveDspParam); never null.
  virtual void OnDspParamSaved(const _tagDSPPARAM* param) { (void)param; }
  // Method 5: the plug-in settings changed; never null.
  virtual void OnDspParamChanged(const _tagDSPPARAM* param) { (void)param; }
  // Method 6: a plug-in value (BroadcastDspValue); never null.
  virtual void OnDspParamValue(const _tagDSPPARAM* param, int value) { (void)param, (void)value; }

 private:
  static std::string Text(const QVLib::MessageArgs* args, size_t index) {
    return QVLib::ArgAs<std::string>(args, index);
  }
  static int Int(const QVLib::MessageArgs* args, size_t index) { return QVLib::ArgAs<int>(args, index); }
  // A record pointer that is missing reads as a zeroed record, so handlers
  // never see null.
  static const _tagDSPPARAM* Record(const QVLib::MessageArgs* args, size_t index) {
    static const _tagDSPPARAM kZero{};
    const _tagDSPPARAM* p = QVLib::ArgAs<const _tagDSPPARAM*>(args, index);
    if (p == nullptr) p = QVLib::ArgAs<_tagDSPPARAM*>(args, index);
    return p != nullptr ? p : &kZero;
  }
};
