#pragma once
// A text that stays on screen while the language may change: its Portuguese key and the
// arguments that fill it, turned into words only when read. A finished string would stay in the
// language it was made in; a Message reads in the language in force at each reading.

#include <QString>
#include <vector>

#include "BrindleKit/Formatting.hpp"

namespace brindlekit {

class Message {
  public:
    Message() = default;
    // `key` is a key of brindlekit::tr; `args` fill it as tr would fill them.
    template <typename... Args>
    explicit Message(QString key, const Args&... args) : key_(std::move(key)), args_{FormatArg(args)...} {}

    // The text in the current language, as brindlekit::tr(key, args...) gives it now.
    QString text() const;

    // This text, then `next` after a space: two sentences that each read in the language in force.
    Message followedBy(Message next) const;

    const QString& key() const { return key_; }
    bool operator==(const Message&) const = default;

  private:
    QString key_;
    std::vector<FormatArg> args_;
    std::vector<Message> next_;
};

}  // namespace brindlekit
