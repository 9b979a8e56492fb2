#pragma once

#include <QString>

#include <string_view>

// The texts of the core's transfer reports that repeat from one report of a transfer to the next
// and between transfers (its devices), kept once: every report that carries the same text gets
// the same block, so converting a report allocates no new copy. A text is dropped once only this
// table holds it. Any thread.
QString pelorin_sharedText(std::string_view utf8);

// Texts that many records repeat and that come from a small set (the devices of a transfer): each
// distinct text is kept once for the life of the process, so a record holds a pointer where a
// QString would take three, and two records hold the same text exactly when their pointers are
// equal (a null text and an empty one apart). Any thread.
const QString* pelorin_internedText(const QString& text);
