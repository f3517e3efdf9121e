// Split information file: "<store file>.inf", section SPLIT, six keys.
#include <unistd.h>

#include <filesystem>

#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "split/uSplit.h"

namespace kova {

std::string TSplitThread::Create_Fichier_INF(const std::string& aFile) {
  const std::string name = ChangeFileExt(aFile, ".inf");
  const std::string dateFormat = "dd/mm/yyyy hh:nn:ss";

  // The keys are written into a temporary copy that is renamed over the name
  // once all six are in, so a failure never leaves a file with part of them.
  const std::string temp = TemporarySibling(name);
  try {
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) {
      std::string existing;
      if (!ReadWholeFile(name, existing)) throw Error("Cannot read", name, "");
      WriteFileAtomically(temp, existing);
    }
    IniFile ini(temp);
    ini.WriteString("SPLIT", "CREATE", FormatDateTime(dateFormat, FCreateTime));
    ini.WriteString("SPLIT", "DLC", FormatDateTime(dateFormat, FDLC));
    ini.WriteString("SPLIT", "NOMPOURNOUS", FNOMPOURNOUS);
    ini.WriteString("SPLIT", "SENDER", FSENDER);
    ini.WriteString("SPLIT", "NOEUD", FNODE);
    ini.WriteString("SPLIT", "VERSION", FVERSION);
    if (::rename(temp.c_str(), name.c_str()) != 0) throw SystemError("Cannot rename to", name, errno);
  } catch (const Error& e) {
    ::unlink(temp.c_str());
    throw Error("Cannot write the information file", name, e.Detail().empty() ? e.what() : e.Detail());
  }
  return name;
}

}  // namespace kova
