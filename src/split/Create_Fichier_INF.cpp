// Split information file: "<store file>.inf", section SPLIT, six keys.
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "platform/IniFile.h"
#include "split/uSplit.h"

namespace kova {

std::string TSplitThread::Create_Fichier_INF(const std::string& aFile) {
  const std::string name = ChangeFileExt(aFile, ".inf");
  const std::string dateFormat = "dd/mm/yyyy hh:nn:ss";

  // The six keys reach the file in one atomic write (IniFile::Save), so a
  // failure never leaves a file with part of them. The file is the run's own,
  // packed into the archive and deleted: the archive is what is forced to the
  // disk, not this file.
  try {
    IniFile ini(name, IniFile::kWhenSaved);
    ini.WriteString("SPLIT", "CREATE", FormatDateTime(dateFormat, FCreateTime));
    ini.WriteString("SPLIT", "DLC", FormatDateTime(dateFormat, FDLC));
    ini.WriteString("SPLIT", "NOMPOURNOUS", FNOMPOURNOUS);
    ini.WriteString("SPLIT", "SENDER", FSENDER);
    ini.WriteString("SPLIT", "NOEUD", FNODE);
    ini.WriteString("SPLIT", "VERSION", FVERSION);
    ini.Save(FileSync::kNoFlush);
  } catch (const Error& e) {
    throw Error("Cannot write the information file", name, e.Detail().empty() ? e.what() : e.Detail());
  }
  return name;
}

}  // namespace kova
