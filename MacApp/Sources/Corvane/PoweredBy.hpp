#pragma once
// The maker's credit mark ("powered by" and the maker's logo, or its name when the logo is not
// shipped), and the translucent capsule that the status bar's progress and the header's pill sit on.

#include <QUrl>
#include <QWidget>
#include <optional>

class QPainter;

namespace corvane {

namespace Links {
// The maker's credit page; there is none, so the mark is not a link.
inline const std::optional<QUrl> ostrel;
}  // namespace Links

class PoweredBy : public QWidget {
    Q_OBJECT
  public:
    // `logo` is the maker's image (":/brand/ostrel.png" when shipped); none shows the name instead.
    explicit PoweredBy(QWidget* parent = nullptr, std::optional<QImage> logo = shippedLogo());

    // The image resource, loaded once; none when missing or unreadable.
    static const std::optional<QImage>& shippedLogo();
};

// The glass background: a translucent capsule with a hairline edge, drawn behind a control inside
// `rect` (no blur, which the platform does not give).
void paintSyncGlass(QPainter& painter, const QRectF& rect);

}  // namespace corvane
