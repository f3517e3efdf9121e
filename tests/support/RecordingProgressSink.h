// A progress sink that records every message it receives, as text:
// "pos N", "step N", "range LOW HIGH", "marquee ON INTERVAL".
#pragma once

#include <string>
#include <vector>

#include "net/ProgressSink.h"

namespace kova::test {

class RecordingProgressSink final : public IProgressSink {
 public:
  void SetPosition(int position) override { messages.push_back("pos " + std::to_string(position)); }
  void SetStep(int step) override { messages.push_back("step " + std::to_string(step)); }
  void SetRange(int low, int high) override {
    max_ = high;
    messages.push_back("range " + std::to_string(low) + " " + std::to_string(high));
  }
  void SetMarquee(bool on, int intervalMs) override {
    messages.push_back("marquee " + std::to_string(on ? 1 : 0) + " " + std::to_string(intervalMs));
  }
  int Maximum() const override { return max_; }

  std::vector<std::string> messages;

 private:
  int max_ = 100;
};

}  // namespace kova::test
