#pragma once
// The sheet at the end of a sync that left files out: up to eight of the notices about files not
// on disk or without sound and about clips whose sound found no place (put at the end of the
// timeline), a line for the rest, and the reassurance that everything else synced. Each line is
// a notice, so the list the sheet points to ("avisos" in the status bar) holds every one.

#include <vector>

#include "BrindleKit/Messages.hpp"
#include "Corvane/SheetParts.hpp"

namespace corvane {

// The most notices the sheet lists; the rest are counted in one line.
inline constexpr std::size_t LEFT_OUT_LISTED = 8;

// The notices of `all` that the sheet is about (files offline, unreadable or without sound, and
// clips whose sound found no place), in their order.
std::vector<brindlekit::Notice> leftOutNotices(const std::vector<brindlekit::Notice>& all);

// The lines the sheet lists for `notices`: the first eight, then "e mais %d." when more.
struct LeftOutLines {
    QStringList listed;
    std::optional<QString> more;
};
LeftOutLines leftOutLines(const std::vector<brindlekit::Notice>& notices);

class LeftOutSheet : public SheetDialog {
    Q_OBJECT
  public:
    LeftOutSheet(std::vector<brindlekit::Notice> notices, QWidget* parent);

  protected:
    void build(QVBoxLayout& column) override;

  private:
    std::vector<brindlekit::Notice> notices_;
};

}  // namespace corvane
