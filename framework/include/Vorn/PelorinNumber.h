#pragma once

#include <QString>

// A byte count as text with decimal units ("999 B", "1.24 KB", "2,000 PB"), in the current locale,
// rounded away from zero to at most two fraction digits, a no-break space before the unit.
QString pelorin_fileSize(double bytes);
