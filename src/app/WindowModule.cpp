/*
 * Finds the shared library that holds the window, checks it, loads it and has it make one. The
 * path is derived from the executable's folder; LoadWindowView then goes through file checks,
 * dlopen, symbol lookup and the version comparison, in that order, so the create entry point runs
 * last. A step that fails leaves its reason in whyNot and returns null. Once a window is made, its
 * module stays mapped.
 */
#include "app/WindowModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/FileTrust.h"
#include "platform/Settings.h"

#ifndef KOVASPLIT_VERSION
#define KOVASPLIT_VERSION "0"
#endif

namespace kova {
namespace {

using AbiFn = int (*)();
using VersionFn = const char* (*)();
using CreateFn = IMainView* (*)(int*, char**);

constexpr const char* kModuleName = "kovasplit-window.so";

// System folders of programs and the library folder of each.
struct SystemFolder {
  const char* programs;
  const char* modules;
};
constexpr SystemFolder kSystemFolders[] = {
    {"/usr/bin/", "/usr/lib/kovasplit/"},
    {"/usr/sbin/", "/usr/lib/kovasplit/"},
    {"/bin/", "/usr/lib/kovasplit/"},
    {"/sbin/", "/usr/lib/kovasplit/"},
    {"/usr/local/bin/", "/usr/local/lib/kovasplit/"},
    {"/usr/local/sbin/", "/usr/local/lib/kovasplit/"},
};

}  // namespace

std::string WindowModuleFileName() {
  const std::string folder = ExecutableFolder();
  // The comparison is exact, trailing slash included: "/usr/bin/" gives
  // "/usr/lib/kovasplit/kovasplit-window.so", while "/opt/k/" matches no row and gives
  // "/opt/k/kovasplit-window.so".
  for (const SystemFolder& system : kSystemFolders)
    if (folder == system.programs) return std::string(system.modules) + kModuleName;
  return folder + kModuleName;
}

std::unique_ptr<IMainView> LoadWindowView(const std::string& modulePath, int& argc, char** argv,
                                          std::string& whyNot) {
  whyNot.clear();
  struct stat st {};
  if (modulePath.empty() || ::stat(modulePath.c_str(), &st) != 0) {
    whyNot = modulePath + " absent";
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    whyNot = modulePath + " n'est pas un fichier";
    return nullptr;
  }
  // Its code runs with the program's rights: judged before it is loaded.
  const FileTrustCheck trust = CheckFileTrust(modulePath);
  if (trust.level == FileTrust::kOthersWritable) {
    whyNot = trust.Describe() + " : refusé";
    return nullptr;
  }
  // A module that is used is never unloaded: Qt's libraries stay for the
  // life of the process.
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves symbols during dlopen, so a missing one fails here with a message instead of
  // in the middle of a run.
  if (!handle) {
    const char* error = ::dlerror();
    whyNot = "chargement de " + modulePath + " impossible : " + (error ? error : "?");
    return nullptr;
  }
  auto abi = reinterpret_cast<AbiFn>(::dlsym(handle, "KovaSplitWindowAbi"));
  auto version = reinterpret_cast<VersionFn>(::dlsym(handle, "KovaSplitWindowVersion"));
  auto create = reinterpret_cast<CreateFn>(::dlsym(handle, "KovaSplitCreateWindow"));
  if (!abi || !version || !create) {
    whyNot = modulePath + " n'est pas un module de fenêtre de KovaSplit";
    ::dlclose(handle);
    return nullptr;
  }
  const char* moduleVersion = version();
  // Compared before create is called, because calls through an IMainView built with another layout
  // would be undefined. strcmp is needed as the two strings live in different binaries.
  if (abi() != kWindowModuleAbi || !moduleVersion || std::strcmp(moduleVersion, KOVASPLIT_VERSION) != 0) {
    whyNot = modulePath + " est de la version " + (moduleVersion ? moduleVersion : "?") + " (ABI " +
             std::to_string(abi()) + "), le programme de la version " + KOVASPLIT_VERSION + " (ABI " +
             std::to_string(kWindowModuleAbi) + ")";
    ::dlclose(handle);
    return nullptr;
  }
  // The view's methods and destructor are code inside the module, so closing the handle here would
  // leave them pointing at unmapped memory.
  std::unique_ptr<IMainView> view(create(&argc, argv));
  if (!view) whyNot = modulePath + " n'a pas pu ouvrir la fenêtre";
  return view;
}

std::unique_ptr<IMainView> CreateWindowFromModule(int& argc, char** argv, std::string& whyNot) {
  return LoadWindowView(WindowModuleFileName(), argc, argv, whyNot);
}

}  // namespace kova
