/*
 * Wraps a result callback together with the target and selector that label it. Built from an empty
 * function, a handler stays default-constructed, and delivering to it does nothing.
 */
#include <Vorn/PelorinResultHandler.h>

PelorinResultHandler PelorinResultHandler::fromFunction(
    QString target_description, QString selector, std::function<void(const PelorinStateResult&)> deliver) {
  PelorinResultHandler h;
  if (!deliver) return h;
  h.target_description_ = std::move(target_description);
  h.selector_ = std::move(selector);
  h.deliver_ = std::move(deliver);
  return h;
}

QString PelorinResultHandler::label() const { return target_description_ + QLatin1Char('.') + selector_; }

void PelorinResultHandler::deliver(const PelorinStateResult& result) const {
  if (deliver_) deliver_(result);
}
