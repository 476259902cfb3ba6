/*
 * Puts its own key and arguments into words at each reading, then appends the texts of its
 * followers recursively, space-separated.
 */
#include "BrindleKit/Message.hpp"

#include "BrindleKit/Localizer.hpp"

namespace brindlekit {

QString Message::text() const {
    QString text = detail::translated(key_, args_);
    for (const Message& next : next_) text += QLatin1Char(' ') + next.text();
    return text;
}

Message Message::followedBy(Message next) const {
    Message both = *this;
    both.next_.push_back(std::move(next));
    return both;
}

}  // namespace brindlekit
