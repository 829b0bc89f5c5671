// The window messages between a host program, QVUIProxy and the tray hook.
//
// The host starts QVUIProxy with "/start" among its arguments, owns a window
// of class "QvMainDlg" and sends the proxy window "QVUIProxyDlg" the three
// commands; the hook reports its events to the proxy window, which forwards
// each one to "QvMainDlg" with both parameters 0 and waits until it is
// handled. Every handled message is answered 1.
//
// Thread contract: constants only. Ownership: none.
#pragma once

#include <cstdint>

namespace qv::uiproxy {

inline constexpr char kProxyClass[] = "QVUIProxyDlg";
inline constexpr char kHostClass[] = "QvMainDlg";
inline constexpr char kStartSwitch[] = "/start";
inline constexpr char kProxyProgram[] = "QVUIProxy";

inline constexpr uint32_t kMsgDestroy = 2;
inline constexpr uint32_t kMsgQueryEndSession = 22;
inline constexpr uint32_t kMsgInitDialog = 272;
inline constexpr uint32_t kMsgTrayActivate = 2026;     // hook event: left click on the icon
inline constexpr uint32_t kMsgTrayContextMenu = 2027;  // hook event: right click on the icon
inline constexpr uint32_t kMsgHookStart = 3025;
inline constexpr uint32_t kMsgHookEnd = 3026;
inline constexpr uint32_t kMsgQuit = 3027;

}  // namespace qv::uiproxy
