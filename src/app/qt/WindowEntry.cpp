// The entry points of the window module (app/WindowModule.h).
#include <exception>

#include "app/WindowModule.h"
#include "app/qt/QtMainView.h"

#ifndef KOVASPLIT_VERSION
#define KOVASPLIT_VERSION "0"
#endif

// C linkage keeps the names unmangled, as dlsym looks them up, and default visibility exports them
// even from a build that hides symbols.
#define KOVASPLIT_WINDOW_EXPORT extern "C" __attribute__((visibility("default")))

KOVASPLIT_WINDOW_EXPORT int KovaSplitWindowAbi() { return kova::kWindowModuleAbi; }

KOVASPLIT_WINDOW_EXPORT const char* KovaSplitWindowVersion() { return KOVASPLIT_VERSION; }

KOVASPLIT_WINDOW_EXPORT kova::IMainView* KovaSplitCreateWindow(int* argc, char** argv) {
  if (!argc) return nullptr;
  try {
    // Ownership passes to the caller, which wraps the pointer in a unique_ptr.
    return kova::CreateQtView(*argc, argv).release();
  } catch (const std::exception&) {
    return nullptr;
  }
}
