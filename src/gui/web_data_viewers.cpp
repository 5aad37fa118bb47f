/*
 * Hands each due viewer the patch from what it last received to one freshly built document, and
 * shares each patch text among viewers with the same basis. Patches are keyed by the address of
 * that basis. Viewers that have received nothing are diffed against an empty document, and the
 * whole text made for them is reused while its document is still the latest.
 */
#include "gui/web_data_viewers.h"

#include "gui/json_diff.h"

namespace LxKit2 {

std::vector<WebDataViewers::Message> WebDataViewers::Messages(const std::vector<std::string>& due,
                                                              const Build& build) {
  std::vector<Message> messages(due.size());
  if (due.empty()) return messages;
  Document fresh = build();
  ++documents_built_;
  // By what the viewers last received; the held document keeps its address
  // from being reused while the pass runs.
  struct Patch {
    Document basis;
    Message message;
  };
  std::map<const rapidjson::Document*, Patch> patches;
  if (Document latest = latest_.lock()) {
    std::string text = BuildPatchMessage(*latest, *fresh);
    ++diffs_built_;
    // An unchanged build is swapped for the held one, so viewers already holding it share its
    // address and find the cached null patch.
    if (text.empty()) fresh = latest;
    Message message = text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text));
    patches.emplace(latest.get(), Patch{latest, std::move(message)});
  }
  latest_ = fresh;
  static const rapidjson::Document kNothingSent;
  if (whole_text_document_.lock() == fresh) {
    if (Message whole = whole_text_.lock()) patches.emplace(&kNothingSent, Patch{nullptr, std::move(whole)});
  }
  for (std::size_t at = 0; at < due.size(); ++at) {
    Document& last = last_sent_[due[at]];
    // A viewer seen for the first time gets a null entry from operator[], so it is diffed from the
    // empty document.
    const rapidjson::Document* basis = last ? last.get() : &kNothingSent;
    auto found = patches.find(basis);
    if (found == patches.end()) {
      std::string text = BuildPatchMessage(*basis, *fresh);
      ++diffs_built_;
      Message message = text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text));
      found = patches.emplace(basis, Patch{last, std::move(message)}).first;
      if (basis == &kNothingSent) {
        whole_text_document_ = fresh;
        whole_text_ = found->second.message;
      }
    }
    if (!found->second.message) continue;
    messages[at] = found->second.message;
    last = fresh;
  }
  return messages;
}

}  // namespace LxKit2
