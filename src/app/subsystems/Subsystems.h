// The desktop client's subsystems registered with the shell: what
// build/bin/kirune does at start-up, shared with the programs that assemble
// the same client (benchmarks).
#pragma once

namespace kirune {

// Each subsystem of the client registers the windows the main window can open
// (see shell/ui/ShellRegistry.h): child pages by form class ("TfrmNews",
// "TfrmJifen", "TfrmMessagesLog" ...), modal actions by key ("TfrmPwdModify",
// "TfrmOperator", "TfrmDept", "TfTeachTime", "TfrmCustomer", "TfrmExpert",
// "TfrmAdv", "WeiboSend", "WeiboAuth", "WeiboAccounts", "CreateRoomExpert",
// "CreateRoomAdmin"), the room list, talk and shared-file windows, phone
// messages, the history store and the upload worker. A command whose subsystem is
// not registered here is not offered in the menus.
void RegisterSubsystems();

} // namespace kirune
