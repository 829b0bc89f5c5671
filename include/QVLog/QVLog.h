// The log facade (libQVLog.so): the one door through which every library and
// module writes log lines.
//
// Thread contract:
//  - YL_Log: any thread, any time; it keeps no lock of its own.
//  - LogInit: once at program start, before the other exports are used on
//    other threads (it rebuilds shared settings without a lock).
//  - LogSetUID: any thread.
//  - ResetLogLevel: any thread; the threshold is read and written unlocked.
//  - LogUserActMsg, LogABActMsg, Cloud_Log, MakeHttpParam: any thread, after
//    LogInit. Reports are posted by one sender thread of the library from a
//    bounded queue; the caller never waits for the network, except in
//    Cloud_Log, which blocks for its request.
//
// Levels: 0 DEBUG, 1 NOTICE, 2 WARNING, 3 FATAL, 4 activity lines. A line is
// written when its level is at least the threshold. The threshold starts at
// 4, so ordinary lines are dropped until LogInit (from the "realloglevel"
// setting) or ResetLogLevel lowers it.
//
// Files: `file` is a bare file name inside the product's log directory
// (data root + "Log/"); line format and locking are the log writer's
// (QVLib/LogWriter.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "qv/export.h"

// The level threshold (4 at load; LogInit and ResetLogLevel change it). It is
// constant-initialised, so it is valid before any library's constructors run.
QV_EXTERN_C std::atomic<int> g_YLLogThreshold;

// True when a line of `level` would pass the threshold. Hot paths test this
// inline before calling YL_Log, so a disabled line costs one load and no call.
inline bool YL_LogEnabled(int level) { return level >= g_YLLogThreshold.load(std::memory_order_relaxed); }

// Formats the message printf-style and writes it to `file` unless the level
// is below the threshold or `file` is empty; a dropped line costs one
// comparison and no formatting. Messages of any length are written whole.
// Never throws; a line that cannot be formatted or written is lost.
QV_EXTERN_C void YL_Log(const std::string& file, int level, const std::string& tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Sets the library up for a run: remembers `source` (the source tag of the
// activity reports), trims the activity log "act.log" when it has grown past
// 3,072,000 bytes, loads libQVConfig.so from the program directory and reads
// section "LogMsg" (log level, activity switch, rate table, sampling), and
// establishes the installation key kept in "kid.ini" in the program
// directory. Without a configuration library the defaults stay.
QV_EXTERN_C void LogInit(const std::string& source);

// Replaces the UID value sent with activity reports.
QV_EXTERN_C void LogSetUID(const std::string& ui);

// Sets the level threshold, unchecked.
QV_EXTERN_C void ResetLogLevel(int level);

// --- Activity reports -----------------------------------------------------
// The log server is "http://<LogServer>" ([WebService] key LogServer of
// "customized.ini" or "config.ini"); reports are posted to its "/log" unless
// [LogMsg] "reallogserver" of the configuration files names another address.
// With no address nothing is sent and a level-2 line in "log.log" says so.

// Reports `action` (with `detail` when not empty). With a `version` the
// report is always sent; otherwise only when the per-action rate control of
// section "LogMsg" allows it (interval in minutes, daily count per UTC day,
// counters kept in the configuration). With the "userlog" switch on the
// message is also written to "act.log". When the send queue is full the
// report is dropped (one level-2 line per run of drops).
QV_EXTERN_C void LogUserActMsg(const std::string& action, const std::string& detail, const char* version);
// LogUserActMsg for the action "ABLOG".
QV_EXTERN_C void LogABActMsg(const std::string& detail, const char* version);
// One signed GET of <server>/log?src=...&checksum=... in the caller's thread;
// a URL longer than 511 bytes is refused with a level-2 line.
QV_EXTERN_C void Cloud_Log(const std::string& source, const std::string& type, uint32_t version);
// The client-description parameter "QVreqinfo=client:QVMUSIC&version:...",
// ending in "&retry:1" when `retry` is non-zero.
// C linkage for the export's plain name; its callers are C++ built with the
// same standard library.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
QV_EXTERN_C std::string MakeHttpParam(const std::string& source, int retry);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
