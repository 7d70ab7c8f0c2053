/*
 * Replaces the file dialogs with a queue of prepared answers. Each dialog call first appends its
 * arguments to a public list, then takes the oldest answer off the queue, so a test queues its
 * answers in the order the dialogs will appear. One queue serves the open, save and folder dialogs
 * alike.
 */
#pragma once
// A FileDialogs fake that answers from a script and records what was asked.
#include <deque>
#include <stdexcept>

#include "shell/dialogs.hpp"

namespace vantoro::test {

struct DialogAsk {
  std::string kind;  // "open", "save", "folder"
  std::optional<shell::FileTypeFilter> filter;
  bool multiple = false;
  std::string suggested_name;
};

class ScriptedDialogs : public shell::FileDialogs {
 public:
  using Entries = std::optional<std::vector<shell::ChosenEntry>>;

  // The next dialog's answer: the entries, or none for a cancel.
  void answer(Entries entries) { script_.push_back(std::move(entries)); }
  void answer_paths(const std::vector<std::filesystem::path>& paths) {
    std::vector<shell::ChosenEntry> entries;
    for (const auto& p : paths) entries.push_back({p, "file://" + p.string()});
    answer(std::move(entries));
  }
  void cancel() { answer(std::nullopt); }

  std::vector<DialogAsk> asked;

  Result<Entries> pick_files(const shell::FileTypeFilter& filter, bool multiple) override {
    asked.push_back({"open", filter, multiple, {}});
    return next();
  }
  Result<std::optional<shell::ChosenEntry>> save_file(const shell::FileTypeFilter& filter,
                                                      const std::string& suggested_name) override {
    asked.push_back({"save", filter, false, suggested_name});
    return first(next());
  }
  Result<std::optional<shell::ChosenEntry>> pick_folder() override {
    asked.push_back({"folder", std::nullopt, false, {}});
    return first(next());
  }

 private:
  Entries next() {
    // The request is already in asked when this throws, so the list still shows which dialog came
    // unexpectedly.
    if (script_.empty()) throw std::logic_error("a dialog was shown that the test did not script");
    Entries e = std::move(script_.front());
    script_.pop_front();
    return e;
  }
  // Narrows a scripted answer for the dialogs that yield a single entry: further entries are
  // dropped, and an empty list counts as a cancel.
  static std::optional<shell::ChosenEntry> first(Entries e) {
    if (!e || e->empty()) return std::nullopt;
    return e->front();
  }
  std::deque<Entries> script_;
};

}  // namespace vantoro::test
