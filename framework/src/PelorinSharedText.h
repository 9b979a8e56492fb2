#pragma once

#include <QString>

#include <string_view>

// The texts of the core's transfer reports that repeat from one report of a transfer to the next
// and between transfers (its devices, its note), kept once: every report that carries the same
// text gets the same block, so merging a report compares such texts by address and stores no new
// copy. A text is dropped once only this table holds it. Any thread.
QString pelorin_sharedText(std::string_view utf8);
