#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace test_bed {

std::vector<std::string> toStd(QStringList const& list);

// `base` (NAME=VALUE entries) with the entries of `over` in place of those of the same name.
QStringList mergedEnvironment(QStringList const& base, QStringList const& over);

// Runs a command of the bed's own (ip, tc, useradd, ...) as the test program's user; false with
// the command and what it said in `error` when it fails.
bool command(QStringList const& argv, QString* error);

}  // namespace test_bed
