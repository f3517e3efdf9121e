// The split information file written by TSplitThread::Create_Fichier_INF.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/DelphiDateTime.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "split/uSplit.h"
#include "support/TestSupport.h"

using kova::test::ReadFile;
using kova::test::TempDir;
using kova::test::WriteFile;

namespace {

// Shared by all the thread objects below; at namespace scope it outlives each of them.
kova::DirectUiBridge gBridge;

// A thread object whose run fields are set as the store loop sets them.
class InfThread : public kova::TSplitThread {
 public:
  // A TDateTime counts days, so adding 1.0 puts FDLC exactly 24 hours after the creation time.
  explicit InfThread(kova::TDateTime created) : TSplitThread(true, nullptr, nullptr, nullptr, gBridge) {
    FCreateTime = created;
    FDLC = created + 1.0;
    set_NOMPOURNOUS("dossier");
  }
  // Changes only what differs per store; the two times and the folder name stay as the constructor
  // set them.
  void SetStore(const std::string& sender, const std::string& node, const std::string& version) {
    FSENDER = sender;
    FNODE = node;
    FVERSION = version;
  }
};

kova::TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  kova::DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s;
  return kova::EncodeDateTime(p);
}

}  // namespace

TEST(FichierInfTest, SixKeysInOrderWithCrLf) {
  TempDir dir;
  InfThread thread(At(2018, 5, 31, 15, 39, 43));
  thread.SetStore("MAG01", "mag01", "18.2.0.1");
  // The extension of the database name is replaced by .inf and the resulting path is returned. The
  // creation date is 31 May, so the DLC line also shows the step into the next month.
  std::string name = thread.Create_Fichier_INF(dir / "MAG01_20180531_153943.ib");
  EXPECT_EQ(name, dir / "MAG01_20180531_153943.inf");
  EXPECT_EQ(ReadFile(name),
            "[SPLIT]\r\nCREATE=31/05/2018 15:39:43\r\nDLC=01/06/2018 15:39:43\r\nNOMPOURNOUS=dossier\r\n"
            "SENDER=MAG01\r\nNOEUD=mag01\r\nVERSION=18.2.0.1\r\n");
}

TEST(FichierInfTest, TwoStoresShareTimesAndYearWraps) {
  TempDir dir;
  InfThread thread(At(2019, 12, 31, 23, 30, 0));
  thread.SetStore("MAG01", "mag01", "");
  kova::IniFile first(thread.Create_Fichier_INF(dir / "MAG01_x.ib"));
  thread.SetStore("SERVEUR-LYON", "s-lyon", "");
  // This name has no extension to replace, so .inf is simply added.
  kova::IniFile second(thread.Create_Fichier_INF(dir / "SERVEUR-LYON_x"));
  EXPECT_TRUE(kova::test::FileExists(dir / "SERVEUR-LYON_x.inf"));
  // Both files come from one thread object, so their times must be equal. One day after 31/12/2019
  // falls in 2020.
  for (const auto* ini : {&first, &second}) {
    EXPECT_EQ(ini->ReadString("SPLIT", "CREATE", ""), "31/12/2019 23:30:00");
    EXPECT_EQ(ini->ReadString("SPLIT", "DLC", ""), "01/01/2020 23:30:00");
    EXPECT_EQ(ini->ReadSection("SPLIT"),
              (std::vector<std::string>{"CREATE", "DLC", "NOMPOURNOUS", "SENDER", "NOEUD", "VERSION"}));
  }
  EXPECT_EQ(second.ReadString("SPLIT", "NOEUD", ""), "s-lyon");
  // An empty version is the key with nothing after "=".
  EXPECT_NE(ReadFile(first.FileName()).find("\r\nVERSION=\r\n"), std::string::npos);
}

TEST(FichierInfTest, ExistingFileKeepsOtherContentAndAnsiText) {
  TempDir dir;
  // The section already holds one of the six keys and a foreign one. SENDER is rewritten where it
  // stands, EXTRA is kept, and the five missing keys follow at the end in their usual order.
  WriteFile(dir / "S.inf", "[OTHER]\r\nA=1\r\n[SPLIT]\r\nSENDER=old\r\nEXTRA=keep\r\n");
  InfThread thread(At(2020, 1, 2, 3, 4, 5));
  // The names are UTF-8 in memory but take one byte per letter in the file: C3 89 becomes C9, and
  // C3 A9 becomes E9.
  thread.SetStore("MAGAS\xC3\x89", "magas\xC3\xA9", "1");
  thread.Create_Fichier_INF(dir / "S.ib");
  EXPECT_EQ(ReadFile(dir / "S.inf"),
            "[OTHER]\r\nA=1\r\n[SPLIT]\r\nSENDER=MAGAS\xC9\r\nEXTRA=keep\r\nCREATE=02/01/2020 03:04:05\r\n"
            "DLC=03/01/2020 03:04:05\r\nNOMPOURNOUS=dossier\r\nNOEUD=magas\xE9\r\nVERSION=1\r\n");
}

TEST(FichierInfTest, MissingFolderRaisesAnErrorNamingTheFileAndLeavesNothing) {
  TempDir dir;
  InfThread thread(At(2020, 1, 2, 3, 4, 5));
  try {
    thread.Create_Fichier_INF(dir / "missing/S.ib");
    FAIL() << "no error raised";
  } catch (const kova::Error& e) {
    // The error must name the .inf file that could not be written, not the .ib path passed in.
    EXPECT_NE(std::string(e.what()).find(dir / "missing/S.inf"), std::string::npos) << e.what();
  }
  // A read-only folder: no half file is left under the final name.
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0555), 0);
  // Root ignores the folder's mode bits, so the write would succeed and the check would mean
  // nothing.
  if (::geteuid() != 0) {
    EXPECT_THROW(thread.Create_Fichier_INF(dir / "ro/S.ib"), kova::Error);
    EXPECT_FALSE(kova::test::FileExists(dir / "ro/S.inf"));
  }
}
