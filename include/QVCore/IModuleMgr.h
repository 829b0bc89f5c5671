// Core framework: the plug-in module loader.
//
// Modules are shared libraries listed in "Module.xml" in the program
// directory, each with a start mode. The host loads the groups with
// LoadModules(mode); LoadModules(0) also learns which start-mode-2 module
// serves which data-object name, so that the data manager can load such a
// module the first time one of its objects is asked for.
//
// A module may export two undecorated entries, both optional:
//   QV_EXTERN_C void QVModInit();  // right after loading; registers its objects
//   QV_EXTERN_C void QVModExit();  // right before unloading
//
// Thread contract: UI thread (no lock: the calls must not overlap). A
// module's init entry runs on the thread that loads it.
//
// The virtual slot order is a binary contract with separately built modules.
#pragma once

#include <string>

#include "qv/export.h"

// Signature of QVModInit and QVModExit.
using QVModEntry = void (*)();

class QV_EXPORT IModuleMgr {
 public:
  virtual ~IModuleMgr() {}
  // Loads every module of "Module.xml" with this start mode; with 0 it also
  // builds the table of data-object names served by start-mode-2 modules.
  virtual void LoadModules(int startmode) = 0;
  // Loads one module by file name or by a data-object name it serves, and
  // runs its init entry. A module loaded twice is initialised twice.
  virtual void LoadModule(std::string name) = 0;
  // Runs the exit entries and unloads every loaded module, in load order.
  // Called once, at shutdown, after the data manager's AppExit.
  virtual void UnloadModules() = 0;
};

// The process's module manager; never null.
QV_EXTERN_C IModuleMgr* AfxGetModuleMgr();
