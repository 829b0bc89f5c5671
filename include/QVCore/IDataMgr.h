// Core framework: the registry of named data objects.
//
// Modules register their data objects by name in their init entry and
// remove them in their exit entry. The first request for a name runs the
// object's DataInit (once; a request made from inside it gets the object
// back); a request for an unknown name first loads the module serving it.
// AppExit gives every object that was requested its DataAppExit hook, in
// ascending byte order of the names.
//
// Thread contract: GetDataObject and AppExit on the UI thread (they may load
// modules and run DataInit / DataAppExit there); AddDataObject and
// RemoveDataObject from any thread.
//
// Ownership: the manager never owns data objects; the registering module
// creates them and destroys them after removing them.
//
// The virtual slot order of both interfaces is a binary contract with
// separately built modules.
#pragma once

#include <string>

#include "qv/export.h"

// Base of every data object; users cast a returned object to the interface
// that belongs to its name.
class QV_EXPORT IData {
 public:
  virtual ~IData() {}
  virtual void DataInit() {}
  virtual void DataAppExit() {}
};

class QV_EXPORT IDataMgr {
 public:
  virtual ~IDataMgr() {}
  // The object registered under `name`, initialised on its first request;
  // null when no module serves the name.
  virtual IData* GetDataObject(const std::string& name) = 0;
  // Registers or replaces (a replaced name keeps its initialisation state);
  // a null object is refused.
  virtual void AddDataObject(const std::string& name, IData* object) = 0;
  // Unregisters; the object is neither called nor destroyed.
  virtual void RemoveDataObject(const std::string& name) = 0;
  // Runs the exit hooks; once, when the application closes.
  virtual void AppExit() = 0;
};

// The process's data manager; never null.
QV_EXTERN_C IDataMgr* AfxGetDataMgr();
