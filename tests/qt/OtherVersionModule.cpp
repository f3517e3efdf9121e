// A window module built for another version of the program and another ABI
// (WindowModuleTest): the program must not use it.
#include "app/MainView.h"

#define KOVASPLIT_WINDOW_EXPORT extern "C" __attribute__((visibility("default")))

KOVASPLIT_WINDOW_EXPORT int KovaSplitWindowAbi() { return 999; }

KOVASPLIT_WINDOW_EXPORT const char* KovaSplitWindowVersion() { return "0.0-other"; }

KOVASPLIT_WINDOW_EXPORT kova::IMainView* KovaSplitCreateWindow(int*, char**) { return nullptr; }
