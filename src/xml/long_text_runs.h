// Long runs of plain text taken out of an XML text before TinyXML parses it,
// and put back into the parsed tree afterwards.
//
// TinyXML reads element text one character at a time, which makes a large
// message's text the whole cost of reading it. A run the parser would take as
// it stands (inside an element, strict UTF-8, no reference, no carriage
// return, not only white space) is replaced by a short marker; the marker's
// text node then gets the run back, so the tree is the one the parser would
// have built from the whole text. A text with comments, CDATA sections, a
// document type or a marker byte of its own is left as it is.
//
// Threads: an object is used by one thread; it borrows the text it was given,
// which must outlive Restore.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TiXmlNode;

namespace qor {

class LongTextRuns {
 public:
  // Runs shorter than this are read by the parser: taking them out would cost
  // more than it saves.
  static constexpr std::size_t kLongRun = 256;

  // Takes the long runs out of `xml`; false (and nothing to restore) when the
  // text has none that may be taken out. `knownUtf8`: the caller checked
  // that the whole text is strict UTF-8.
  bool Extract(std::string_view xml, bool knownUtf8 = false);
  // The text with markers in place of the runs, for the parser.
  const std::string& Skeleton() const { return m_skeleton; }
  // Gives each marker's text node under `top` its run back.
  void Restore(TiXmlNode& top) const;

 private:
  bool TakeRun(std::string_view run);

  std::string m_skeleton;
  std::vector<std::string_view> m_runs;
  bool m_knownUtf8 = false;
};

}  // namespace qor
