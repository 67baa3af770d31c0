// The ids of the menu and shortcut commands.
#pragma once

namespace qb::ui {

// The menu and shortcut commands; the numbers are the commands' ids and the
// objectName of their actions.
enum Command : int {
  CmdExit = 40001,
  CmdAbout = 40002,
  CmdRefresh = 40003,
  CmdUpload = 40004,
  CmdConfigure = 40005,
  CmdSaveAs = 40006,
  CmdNew = 40007,
  CmdLargeIcon = 40008,
  CmdSmallIcon = 40009,
  CmdList = 40010,
  CmdDetail = 40011,
  CmdOpen = 40012,
  CmdDownload = 40013,
  CmdRemove = 40014,
  CmdRename = 40015,
  CmdCopy = 40016,
  CmdPaste = 40017,
  CmdMailView = 40018,
  CmdShowUpdateTime = 40019,
  CmdEnglish = 40020,
  CmdJapanese = 40021,
  CmdEncrypt = 40022,
  CmdTransfers = 40023,
};

// View modes, in the order of their View menu items.
enum ViewMode : int { ModeIcon = 0, ModeSmallIcon = 1, ModeList = 2, ModeDetail = 3, ModeMail = 4 };

}  // namespace qb::ui
