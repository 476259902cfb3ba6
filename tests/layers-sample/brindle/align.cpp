// Flagged: the engine includes Qt.
#include <QVector>
