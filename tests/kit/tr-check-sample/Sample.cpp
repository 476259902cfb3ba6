// Not built: the test command runs scripts/check-tr on this folder and expects it to fail on
// the lines marked "flagged" and only on those.
#include "BrindleKit/Localizer.hpp"

namespace sample {

QString tr(const QString& key);                                  // a declaration: allowed
QString good() { return brindlekit::tr("Sincronizar"); }         // allowed
QString bad() { return tr("Cancelar"); }                         // flagged
QString qt() { return QObject::tr("Cancelar"); }                 // flagged
QString str(int n) { return QString::number(n); }                // not a tr call

}  // namespace sample
