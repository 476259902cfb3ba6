/*
 * Derives display values from the plain records, covering absent fields.
 */
#include "BrindleKit/Report.hpp"

namespace brindlekit {

QString Inspection::editorName() const {
    const QString text = editor.value_or(QString());
    // Tested first, so a text with both names gives "Resolve"; an absent editor and an empty one
    // both end at "AAF".
    if (text.contains(QLatin1String("Resolve"), Qt::CaseSensitive)) return QStringLiteral("Resolve");
    if (text.contains(QLatin1String("Premiere"), Qt::CaseSensitive)) return QStringLiteral("Premiere");
    if (!text.isEmpty()) return text;
    return QStringLiteral("AAF");
}

std::vector<ShowGroup> SyncResult::shows() const {
    return groups.value_or(std::vector<ShowGroup>{});
}

}  // namespace brindlekit
