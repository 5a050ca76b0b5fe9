// The install's shortcuts (desktop, start menu or start-menu folder with an uninstall shortcut)
// and the icon file they show, replaced on every install, and the launcher's first start after
// an install. Every shortcut points at the launcher in the install folder, never at a version
// folder, so shortcuts survive upgrades. Any thread (the install worker or the main thread).
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "installer/entries/InstallEntryFacts.h"

// The shortcut kinds an install asks for; the install options carry the same three choices.
struct ShortcutChoice {
  bool createStartMenuShortcut = true;
  bool createStartMenuFolder = false;
  bool createDesktopShortcut = true;
};

// Puts "<version folder>\icon.ico" in place, removes the shortcuts the previous install made
// under its "LocaleName" and creates the new ones. 0, or -1 when the desktop shortcut could not
// be made; the start-menu items are made even then, and the desktop failure's Windows error is
// the thread's last error on return.
int RefreshShortcuts(const ShortcutChoice& choice, const InstallEntryFacts& facts,
                     const ConfigInfo& config);

// Starts the launcher once with "--registry-web-browser": through the shell's "open" verb, or,
// when we run with administrator rights, with the desktop shell's token only, never with ours.
// No wait. False when nothing started, logged here with the Windows error (also the thread's
// last error): the caller tells the user how to start the application instead.
bool _LaunchAgent(const std::wstring& launcherPath);
