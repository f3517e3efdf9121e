// Accented text of a dossier in every place the program reads or writes it,
// on the three kinds of dossier database: character set NONE holding
// WINDOWS-1252 bytes (the old platform's), WIN1252, and UTF8. One table of
// cases runs on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "data/ScriptExecution.h"
#include "data/uDataMod.h"
#include "integration/complet/CompletFixture.h"
#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "split/RecupScanQuery.h"
#include "split/TraiteGenerateur.h"
#include "support/SplitRunFixture.h"

namespace kova::test {
namespace {

using Charset = FirebirdTestDb::Charset;

// The accented dossier: its short name, the central site's and a store's
// names, a store's sender, a parameter's label, articles for the range rules.
const char* const kAccents =
    "UPDATE GENBASES SET BAS_NOMPOURNOUS = 'Dépôt' WHERE BAS_ID = 1001;\n"
    "UPDATE GENBASES SET BAS_NOM = 'Entrepôt Évry' WHERE BAS_ID = 1001;\n"
    "UPDATE GENBASES SET BAS_NOM = 'Magasin d''Évry' WHERE BAS_ID = 1002;\n"
    "UPDATE GENBASES SET BAS_SENDER = 'MAG-ÉVRY' WHERE BAS_ID = 1003;\n"
    "UPDATE GENPARAM SET PRM_INFO = 'Libellé d''été à côté' WHERE PRM_ID = 1103;\n"
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE, ART_NOM) VALUES (1000501, '1-45é', 'Été');\n"
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE, ART_NOM) VALUES (1000602, '1-99', 'Ete');\n";

// The literals here are UTF-8, so this gives the WINDOWS-1252 form that files and single-byte
// databases must hold: "é" goes from C3 A9 to E9.
std::string Ansi(const std::string& utf8) { return Utf8ToAnsi(utf8); }

// Two upper-case digits a byte, the form in which the server's OCTETS values come back, so both
// sides compare as text. The loop variable must be unsigned: a signed E9 would widen to FFFFFFE9
// and be cut to "FF" by the three-character buffer.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", c);
    hex += pair;
  }
  return hex;
}

// The bytes a database of `charset` stores for `utf8`, in hexadecimal.
std::string StoredHex(Charset charset, const std::string& utf8) {
  // NONE and WIN1252 hold the same single bytes, and only UTF8 keeps the text as it is: "é" is
  // "E9" in the first two and "C3A9" in the third.
  return Hex(charset == Charset::kUtf8 ? utf8 : Ansi(utf8));
}

// The stored bytes of a text column, in hexadecimal, as the server holds them.
std::string BytesOf(const FirebirdTestDb& db, const std::string& column, const std::string& fromWhere) {
  // The cast to OCTETS keeps the server from converting the text for the connection, which could
  // hide a wrongly stored character. Both arguments go into the SQL as they are, and fromWhere
  // must pick a single row.
  return db.QueryValue("SELECT CAST(" + column + " AS VARCHAR(255) CHARACTER SET OCTETS) FROM " + fromWhere);
}

// Takes the extension with its dot and looks in the folder itself, not below it. The iteration
// order is unspecified, so the result is certain only when one file has that extension; with none
// it is "".
std::string FileWithExtension(const std::string& folder, const std::string& extension) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == extension) return entry.path().string();
  return "";
}

std::string CharsetTestName(const ::testing::TestParamInfo<Charset>& info) {
  return FirebirdTestDb::CharsetName(info.param);
}

// The parameter comes in through WithParamInterface because the fixture base already brings the
// test class; TestWithParam would add a second one.
class DossierText : public SplitRunFixture, public ::testing::WithParamInterface<Charset> {
 protected:
  // GetParam() is static, so it can be used here, before the WithParamInterface base is
  // constructed.
  DossierText() : SplitRunFixture(GetParam(), kAccents, "kova_dépôt") {}

  // The name goes into the failure trace. The checks capture the fixture's this pointer and so
  // must run while the test object lives.
  struct Case {
    const char* name;
    std::function<void()> check;
  };

  // A fresh accented dossier of the same character set (for the cases that
  // change it).
  std::unique_ptr<FirebirdTestDb> Dossier() const {
    // The caller owns the database. Writing to this one leaves the names in central_ as the other
    // cases expect them.
    return std::make_unique<FirebirdTestDb>(FirebirdTestDb::Content::kSchemaAndData, kAccents, GetParam());
  }
  std::string Stored(const std::string& utf8) const { return StoredHex(GetParam(), utf8); }

  std::vector<Case> Cases() {
    return {
        {"the catalogue's store and dossier names",
         [this] {
           // Looks for the sender set on row 1003 anywhere in the list, so the order of the stores
           // does not matter.
           const TBases bases = DataMod().ListeBases(central_.Path());
           EXPECT_TRUE(std::any_of(bases.begin(), bases.end(),
                                   [](const TBase& b) { return b.BAS_SENDER == "MAG-ÉVRY"; }));
           // The same stored 'Dépôt' is expected in two forms: in lower case from GetNomPourNous,
           // and as stored in the Dossier field below.
           EXPECT_EQ(DataMod().GetNomPourNous(central_.Path()), "dépôt");
           EXPECT_EQ(DataMod().Get_Infos_Passage_ODRIM2KOVA(central_.Path()).Dossier, "Dépôt");
           EXPECT_EQ(DataMod().InfosReplication(central_.Path()).NomBase, "Entrepôt Évry");
         }},
        {"SetNomPourNous",
         [this] {
           auto db = Dossier();
           DataMod().SetNomPourNous(db->Path(), "Réserve");
           // Only the ASCII letters are put in upper case: "Réserve" is stored as "RéSERVE", with
           // its "é" unchanged. The row read is 1002, while the accented name was set on 1001, so
           // the new name must reach other rows too.
           EXPECT_EQ(BytesOf(*db, "BAS_NOMPOURNOUS", "GENBASES WHERE BAS_ID = 1002"), Stored("RéSERVE"));
           EXPECT_EQ(DataMod().GetNomPourNous(db->Path()), "réserve");
         }},
        {"SetGenParamURL",
         [this] {
           auto db = Dossier();
           const std::string url = "http://dépôt:31415/sync/kova_dépôt";
           EXPECT_TRUE(DataMod().SetGenParamURL(db->Path(), url));
           // The bytes are checked as well as the value read back: a wrong conversion on writing,
           // undone by the same mistake on reading, would pass the second check alone.
           EXPECT_EQ(BytesOf(*db, "PRM_STRING", "GENPARAM WHERE PRM_ID = 1103"), Stored(url));
           EXPECT_EQ(Scalar(db->Path(), "SELECT PRM_STRING FROM GENPARAM WHERE PRM_ID = 1103"), url);
         }},
        {"mini split: the FTP folder, the .inf file, the extract files and their replay",
         [this] {
           // An ASSERT inside a case returns from its lambda only, so the cases after it still
           // run. Here it keeps files[0] below from being read when no file was delivered.
           ASSERT_EQ(RunSplit("MAG01", "mini"), 0) << box_.Output();
           EXPECT_NE(box_.Output().find("Traitement Terminé avec Succès"), std::string::npos);
           const auto files = FtpFiles();
           ASSERT_EQ(files.size(), 1u);
           // rfind from position 0 matches only at the start of the path: the folder is the
           // dossier's lower-case name, in UTF-8, and the file name begins with the store's.
           EXPECT_EQ(files[0].rfind("dépôt/MAG01_", 0), 0u) << files[0];
           const std::string folder = Extract(ftpRoot_ / files[0]);
           const std::string genparam = ReadFile(folder + "/GENPARAM.csv");
           // The extract holds WINDOWS-1252 bytes, with the apostrophe still doubled as in SQL;
           // the replay below must store it single.
           EXPECT_NE(genparam.find(Ansi(",'Libellé d''été à côté',")), std::string::npos) << genparam;
           // A lossy conversion would put "?" in place of a character, so the file may not hold
           // one anywhere.
           EXPECT_EQ(genparam.find('?'), std::string::npos) << genparam;
           EXPECT_NE(ReadFile(folder + "/K.csv").find("'1103'"), std::string::npos);
           EXPECT_NE(ReadFile(FileWithExtension(folder, ".inf")).find(Ansi("NOMPOURNOUS=dépôt\r\n")),
                     std::string::npos);
           // This store is made without the accented script, so the label checked below can only
           // have come from the replayed files.
           FirebirdTestDb store(FirebirdTestDb::Content::kSchema, "", GetParam());
           EXPECT_TRUE(Joue_MiniSplit(DataMod(), folder + "/K.csv", store.Path()));
           EXPECT_TRUE(Joue_MiniSplit(DataMod(), folder + "/GENPARAM.csv", store.Path()));
           EXPECT_EQ(BytesOf(store, "PRM_INFO", "GENPARAM WHERE PRM_ID = 1103"),
                     Stored("Libellé d'été à côté"));
           EXPECT_EQ(Scalar(central_.Path(), "SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1101"), "2500");
         }},
        {"the cleaning script",
         [this] {
           auto central = Dossier();
           auto copy = Dossier();
           WorkFolder work;
           CompletThread thread;
           thread.set_sORIGINE_IB(central->Path());
           thread.set_sCOPY_IB(copy->Path());
           thread.set_sScriptFile(work / "clean.tmp");
           WriteFile(
               thread.sScriptFile(),
               Ansi("UPDATE GENBASES SET BAS_NOM = 'Réserve à côté' WHERE BAS_NOM = 'Magasin d''Évry';\r\n"
                    "^\r\n"));
           // The script file is in WINDOWS-1252, and its WHERE compares an accented name. If that
           // were converted wrongly, the UPDATE would match no row and raise no error, which is
           // why the stored name is checked after the error count.
           thread.Etape_Script();
           EXPECT_EQ(thread.NbError(), 0) << thread.Status();
           EXPECT_EQ(BytesOf(*copy, "BAS_NOM", "GENBASES WHERE BAS_ID = 1002"), Stored("Réserve à côté"));
         }},
        {"range file rules with an accented condition and suffix",
         [this] {
           auto db = Dossier();
           TempDir dir;
           WriteFile(dir / "recupbase.ini",
                     Ansi("[GENA]\r\nDef=3\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_ID;ART_NOM = 'Été'\r\n"
                          "[GENB]\r\nDef=10\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_CODE\r\nSufixes=é\r\n"
                          "DoWithout=0\r\n"));
           IniFile ini(dir / "recupbase.ini");
           // The scan uses the query and the query its connection, so they are declared in this
           // order and destroyed in reverse.
           auto connection = DataMod().getNewConnexion(db->Ref());
           auto query = DataMod().getNewQuery(*connection);
           RecupScanQuery scan(*query);
           // Both articles lie between 1M and 2M, and the accent alone tells them apart: 'Été' is
           // 1000501 and 'Ete' is 1000602. A condition that lost its accents could give the higher
           // number, or no article.
           EXPECT_EQ(TraiteGenerateur(scan, 1, "[1M-2M]", "GENA", ini), 1000501);
           // With the suffix "é", the code '1-45é' counts as 45. The code '1-99' lacks the suffix
           // and must not count, or the result would be 99.
           EXPECT_EQ(TraiteGenerateur(scan, 1, "[1M-2M]", "GENB", ini), 45);
         }},
    };
  }
};

// The cases share one fixture and one central database, and a failed case does not stop the next;
// the trace tells which one failed.
TEST_P(DossierText, AccentedTextReachesEveryPlaceUnchanged) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    c.check();
  }
  // A connection left open by a case would still be counted here.
  EXPECT_EQ(central_.Attachments(), 0);
}

// NONE and WIN1252 store the same bytes, but for NONE the server does not know their character set
// and cannot convert them, so the program has to.
INSTANTIATE_TEST_SUITE_P(Databases, DossierText,
                         ::testing::Values(Charset::kNone, Charset::kWin1252, Charset::kUtf8),
                         CharsetTestName);

}  // namespace
}  // namespace kova::test
