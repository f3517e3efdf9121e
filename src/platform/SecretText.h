// A secret's text held in memory (the archives' password): its bytes are
// wiped, not merely freed, once it is no longer needed.
//
// SecretText owns one such text and wipes it on destruction or on Wipe;
// WipeText wipes a std::string the caller holds. Both wipe the whole buffer
// (a short string keeps its bytes inside the object itself) with
// explicit_bzero, which the compiler may not leave out.
//
// Threads: one thread at a time per object. Failures: none.
#pragma once

#include <string.h>

#include <string>
#include <utility>

namespace kova {

// Wipes every byte of `text`'s buffer, then empties it.
inline void WipeText(std::string& text) noexcept {
  text.resize(text.capacity());  // no reallocation: the bytes past the end are zeroed too
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

class SecretText final {
 public:
  SecretText() = default;
  // Takes `text` over; what stays in the argument is wiped.
  explicit SecretText(std::string text) : text_(std::move(text)), held_(true) { WipeText(text); }
  ~SecretText() { Wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& Get() const { return text_; }
  bool Held() const { return held_; }
  // Wipes the text; Held() is then false.
  void Wipe() noexcept {
    WipeText(text_);
    held_ = false;
  }

 private:
  std::string text_;
  bool held_ = false;
};

}  // namespace kova
