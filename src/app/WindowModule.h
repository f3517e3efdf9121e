// The Qt window as a module loaded at run time: kovasplit-window.so, built
// from src/app/qt/ and shipped in a package of its own, so that the program
// itself links no Qt library. The executable loads it (dlopen) when the
// window is asked for (MainSplit.h) and falls back to the console view, with
// a log line (MainSplit.cpp), when the module is absent, refused or unusable.
//
// The module's entry points (C linkage, src/app/qt/WindowEntry.cpp):
//   int KovaSplitWindowAbi()          kWindowModuleAbi of the module's build
//   const char* KovaSplitWindowVersion()  the program version it was built for
//   kova::IMainView* KovaSplitCreateWindow(int* argc, char** argv)
//                                     a new window (the caller owns it), or
//                                     nullptr when it could not be made
// The module uses the executable's kova::ReadSetting (HostSymbols.list).
//
// A module is used only when its version and ABI number are the
// executable's, and is then never unloaded. Like any library the program loads,
// it is refused when every account may change it or its folder
// (platform/FileTrust.h).
#pragma once

#include <memory>
#include <string>

#include "app/MainView.h"

namespace kova {

// Raised whenever IMainView or the entry points change.
inline constexpr int kWindowModuleAbi = 1;

// The module file for this executable: /usr/lib/kovasplit/kovasplit-window.so
// for a program in /usr/bin (/usr/local/lib/kovasplit/ for /usr/local/bin),
// else kovasplit-window.so beside the executable (a build folder).
std::string WindowModuleFileName();

// Loads `modulePath` and makes a window. On failure returns nullptr and sets
// `whyNot` (French, for the log): "<file> absent", the refusal of
// FileTrust.h, the loader's error, or a version that is not the program's.
std::unique_ptr<IMainView> LoadWindowView(const std::string& modulePath, int& argc, char** argv,
                                          std::string& whyNot);

// The factory the program hands to RunKovaSplit: LoadWindowView on
// WindowModuleFileName().
std::unique_ptr<IMainView> CreateWindowFromModule(int& argc, char** argv, std::string& whyNot);

}  // namespace kova
