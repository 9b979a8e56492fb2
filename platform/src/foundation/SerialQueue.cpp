#include "platform/SerialQueue.h"

namespace platform {

SerialQueue::SerialQueue(std::string label) : queue_(std::move(label)) {}

SerialQueue::~SerialQueue() {
  // Blocks already dispatched still run, as their callers expect; from inside
  // a block the thread cannot wait for itself and the rest is dropped.
  if (!isCurrent()) queue_.waitUntilAllOperationsAreFinished(std::chrono::milliseconds::max());
}

void SerialQueue::async(std::function<void()> block) {
  queue_.addOperation([block = std::move(block)](Operation&) { block(); });
}

}  // namespace platform
