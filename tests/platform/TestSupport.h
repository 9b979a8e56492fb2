#pragma once

namespace platform::test {

// Ends the tests' application and makes a new one (TestMain.cpp).
void destroyApplication();
void createApplication();

}  // namespace platform::test
