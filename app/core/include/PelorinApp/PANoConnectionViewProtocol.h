#pragma once

class PAViewController;

// What the offline page asks of the application controller. Main thread.
class PANoConnectionViewProtocol {
 public:
  virtual ~PANoConnectionViewProtocol() = default;
  // Back to the people page.
  virtual void noConnectionViewWantsBack(PAViewController* page) = 0;
};
