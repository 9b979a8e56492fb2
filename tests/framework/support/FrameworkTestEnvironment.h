#pragma once

#include <QString>

// Test support shared by the framework's tests.
namespace framework_test {

// The temporary folder that stands for the user's home, cache and download folders.
QString sandbox();

}  // namespace framework_test
