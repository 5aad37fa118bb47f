#pragma once
// The page's data viewers: what each one last received, and the messages of
// one pass. The data document is built once a pass for every due viewer (not
// at all when none is due); viewers that last received the same document get
// one diff between them, so viewers that keep up cost one diff a pass however
// many they are. A last-sent document is shared, never copied per viewer.
// A build equal to the document last handed out is replaced by that one, and
// the whole text of a document is made once for every viewer that starts from
// nothing: viewers that join over several passes of an unchanged document
// (and do not read) hold one document and one text between them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace LxKit2 {

class WebDataViewers {
 public:
  using Document = std::shared_ptr<const rapidjson::Document>;
  using Message = std::shared_ptr<const std::string>;
  using Build = std::function<Document()>;

  // One message per due viewer, in the order given: the patch against what
  // it last received, or null when nothing changed (it stays due). A viewer
  // given a message has received the document built here.
  std::vector<Message> Messages(const std::vector<std::string>& due, const Build& build);
  // The viewer's connection closed.
  void Forget(const std::string& viewer) { last_sent_.erase(viewer); }

  std::size_t Viewers() const { return last_sent_.size(); }
  std::uint64_t DocumentsBuilt() const { return documents_built_; }
  std::uint64_t DiffsBuilt() const { return diffs_built_; }

 private:
  std::map<std::string, Document> last_sent_;
  // Neither keeps anything alive: a document or text no viewer holds is
  // built again when needed.
  std::weak_ptr<const rapidjson::Document> latest_;
  std::weak_ptr<const rapidjson::Document> whole_text_document_;
  std::weak_ptr<const std::string> whole_text_;
  std::uint64_t documents_built_ = 0;
  std::uint64_t diffs_built_ = 0;
};

}  // namespace LxKit2
