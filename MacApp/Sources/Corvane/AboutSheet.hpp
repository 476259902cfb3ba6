#pragma once
// "Sobre o Corvane": the icon, the wordmark, the version and build, what the program does, the
// open-source components it is built on with their licences, the licence texts and the credit.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Corvane/Mail.hpp"
#include "Corvane/SheetParts.hpp"

namespace corvane {

// The components this build ships, each with the name of its licence, in the order shown. Their
// licences are summarised, with where the full texts are, in ThirdPartyLicenses.txt.
const std::vector<std::pair<QString, QString>>& openSourceComponents();

class AboutSheet : public SheetDialog {
    Q_OBJECT
  public:
    // Opens a file in the user's program for it and answers, once, whether one did.
    using OpenFile = std::function<void(const QString& file, std::function<void(bool opened)> answer)>;

    // `licenses` is the licence file to open, none to show its button disabled; `open` opens it
    // (xdg-open; replaceable in tests).
    AboutSheet(std::optional<QString> licenses, QWidget* parent, OpenFile open = openWithXdgOpen);

  protected:
    void build(QVBoxLayout& column) override;

  private:
    std::optional<QString> licenses_;
    OpenFile open_;
};

}  // namespace corvane
