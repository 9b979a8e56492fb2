#pragma once

class PAReportProblemWindowControllerInterface;

// What the report-a-problem window reports to the application controller. Main thread.
class PAReportProblemProtocol {
 public:
  virtual ~PAReportProblemProtocol() = default;
  // The user sent the report or cancelled.
  virtual void reportProblemControllerDone(PAReportProblemWindowControllerInterface* window) = 0;
};

// What the application controller calls on the report-a-problem window (made by the page
// factory).
class PAReportProblemWindowControllerInterface {
 public:
  virtual ~PAReportProblemWindowControllerInterface() = default;
  // Clears the message and attachment, centres and fronts the window, focuses the message field.
  virtual void show() = 0;
  virtual void close() = 0;
};
