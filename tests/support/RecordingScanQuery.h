// A scan query that answers the statements it is given answers for, refuses
// every other one as the database refuses a statement (kova::Error), and
// records every statement sent, in order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "split/TraiteGenerateur.h"

namespace kova::test {

class RecordingScanQuery final : public IScanQuery {
 public:
  std::optional<std::string> FirstValue(const std::string& sql) override {
    sent.push_back(sql);
    auto it = answers.find(sql);
    if (it == answers.end()) throw Error("refused");
    return it->second;
  }

  std::vector<std::string> sent;
  // Statement -> its first value (nothing: no row or null).
  std::map<std::string, std::optional<std::string>> answers;
};

}  // namespace kova::test
