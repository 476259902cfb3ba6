#include "BrindleKit/Message.hpp"

#include "BrindleKit/Localizer.hpp"

namespace brindlekit {

QString Message::text() const {
    return detail::translated(key_, args_);
}

}  // namespace brindlekit
