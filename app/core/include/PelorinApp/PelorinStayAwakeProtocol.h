#pragma once

class PelorinStayAwakeManager;

// The stay-awake manager's one question (the application controller answers it). Main thread.
class PelorinStayAwakeProtocol {
 public:
  virtual ~PelorinStayAwakeProtocol() = default;

  // Whether a transfer is running now.
  virtual bool stayAwakeManagerWantsActiveTransactions(PelorinStayAwakeManager* manager) = 0;
};
