// The step sequence of the split thread, with steps replaced by recorders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Error.h"
#include "split/uSplit.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

// Replaces the steps but keeps the base class's sequencing, so the real guards, progress values
// and error handling decide what lands in the event list. The list is held by reference and must
// outlive the thread.
class RecordingThread : public TSplitThread {
 public:
  // The callbacks capture the parameter, not events_, because the base class is constructed before
  // that member is bound.
  RecordingThread(std::vector<std::string>& events, DirectUiBridge& bridge)
      : TSplitThread(
            true, [&events](const std::string& s) { events.push_back("status:" + s); },
            [&events](int p) { events.push_back(std::to_string(p)); },
            [&events](TSplitThread&) { events.push_back("end"); }, bridge),
        events_(events) {}

  std::string failIn;   // step that counts an error
  std::string throwIn;  // step that lets an error escape

  void Etape_Securite() override { Step("securite"); }
  void Etape_Preflight() override { Step("preflight"); }
  void Etape_Connexions() override { Step("connexions"); }
  void Etape_Creation_Noeuds_Mags() override { Step("noeuds"); }
  void Etape_ShutDown_Copy() override { Step("shutdown"); }
  void Etape_Script() override { Step("script"); }
  void Etape_SplitComplet() override { Step("complet"); }
  void Etape_MiniSplit() override { Step("mini"); }

 private:
  // The name is recorded before the failure, so a failing step still shows in the expected list.
  // failIn counts an error and returns normally; throwIn leaves by exception.
  void Step(const std::string& name) {
    events_.push_back(name);
    if (failIn == name) ++FnbError;
    if (throwIn == name) throw Error("boom");
  }
  std::vector<std::string>& events_;
};

struct SequenceCase {
  SplitMode mode;
  std::string failIn, throwIn;
  std::vector<std::string> expected;
  int errors;
};

// An error in "securite" jumps straight to 100. One counted in "noeuds" skips the later steps, yet
// 20 to 60 are still reported. An exception gives a status line, counts as one error and goes to
// 100 without the values between. Mini mode runs neither "shutdown" nor "script".
TEST(SplitThreadTest, RunsStepsInOrderWithGuards) {
  test::TempDir dir;
  // The disk space check is not replaced by a recorder, so the origin must be a real file under an
  // absolute path.
  test::WriteFile(dir / "CENTRAL.IB", "0123456789");
  const SequenceCase cases[] = {
      {SplitMode::kComplet,
       "",
       "",
       {"securite", "10", "preflight", "connexions", "noeuds", "20", "30", "shutdown", "40", "50", "script",
        "60", "complet", "100", "end"},
       0},
      {SplitMode::kMini,
       "",
       "",
       {"securite", "10", "preflight", "connexions", "noeuds", "20", "30", "40", "50", "60", "mini", "100",
        "end"},
       0},
      {SplitMode::kComplet, "securite", "", {"securite", "100", "end"}, 1},
      {SplitMode::kComplet,
       "noeuds",
       "",
       {"securite", "10", "preflight", "connexions", "noeuds", "20", "30", "40", "50", "60", "100", "end"},
       1},
      {SplitMode::kComplet,
       "",
       "shutdown",
       {"securite", "10", "preflight", "connexions", "noeuds", "20", "30", "shutdown",
        "status:Traitement : [ERREUR] boom", "100", "end"},
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> events;
    DirectUiBridge bridge;
    {
      RecordingThread thread(events, bridge);
      thread.set_sORIGINE_IB(dir / "CENTRAL.IB");
      thread.set_Mode(c.mode);
      thread.failIn = c.failIn;
      thread.throwIn = c.throwIn;
      thread.Start();
      thread.WaitFor();
      EXPECT_EQ(thread.NbError(), c.errors);
      EXPECT_TRUE(thread.ListBases().empty());
    }
    // Compared once the thread is destroyed, so an event sent as late as its destruction would
    // also show.
    EXPECT_EQ(events, c.expected) << "mode " << static_cast<int>(c.mode) << " fail " << c.failIn << " throw "
                                  << c.throwIn;
  }
}

TEST(SplitThreadTest, FailedDiskCheckIsACountedError) {
  std::vector<std::string> events;
  DirectUiBridge bridge;
  RecordingThread thread(events, bridge);
  thread.set_sORIGINE_IB("relative/CENTRAL.IB");  // not absolute: the check fails
  // Run is called directly on the test's own thread, without Start, and so no "end" follows. The
  // check comes after "securite" and before 10, which is why 10 is missing too.
  thread.Run();
  EXPECT_EQ(thread.NbError(), 1);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "securite");
  EXPECT_NE(events[1].find("Contrôle de l'espace disque : [ERREUR]"), std::string::npos) << events[1];
  EXPECT_EQ(events[2], "100");
}

TEST(SplitThreadTest, StoreListRoundTripsAsText) {
  DirectUiBridge bridge;
  TSplitThread thread(true, nullptr, nullptr, nullptr, bridge);
  // Both line endings separate names, the space inside "MAG 03" is kept, and the final newline
  // adds no empty fourth name. Reading the text back ends each name with a plain newline.
  thread.set_sBases("MAG01\nMAG02\r\nMAG 03\n");
  EXPECT_EQ(thread.ListBases(), (std::vector<std::string>{"MAG01", "MAG02", "MAG 03"}));
  EXPECT_EQ(thread.sBases(), "MAG01\nMAG02\nMAG 03\n");
}

}  // namespace
}  // namespace kova
