#pragma once
// The sheet at the end of a sync that left files out: up to eight of the notices about files not
// on disk or without sound and of the clips whose sound found no place (put at the end of the
// timeline), a line for the rest, and the reassurance that everything else synced.

#include <vector>

#include "BrindleKit/Messages.hpp"
#include "Corvane/SheetParts.hpp"

namespace corvane {

// The most notices the sheet lists; the rest are counted in one line.
inline constexpr std::size_t LEFT_OUT_LISTED = 8;

// The notices of `all` that the sheet is about (offline and without sound), in their order.
std::vector<brindlekit::Notice> leftOutNotices(const std::vector<brindlekit::Notice>& all);

// The lines the sheet lists for `notices` and then `unmatched` (the clips whose sound was read and
// found no place, brindlekit::unplacedClips): the first eight, then "e mais %d." when more.
struct LeftOutLines {
    QStringList listed;
    std::optional<QString> more;
};
LeftOutLines leftOutLines(const std::vector<brindlekit::Notice>& notices, const QStringList& unmatched = {});

class LeftOutSheet : public SheetDialog {
    Q_OBJECT
  public:
    LeftOutSheet(std::vector<brindlekit::Notice> notices, QStringList unmatched, QWidget* parent);

  protected:
    void build(QVBoxLayout& column) override;

  private:
    std::vector<brindlekit::Notice> notices_;
    QStringList unmatched_;
};

}  // namespace corvane
