#pragma once

#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinStateResult.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>

// A result receiver given as a target object and one of its methods: the result is delivered on
// the main thread only while the target is still alive (a weak_ptr, or a QPointer for QObjects).
// The label "target.selector" names the pair in the queue's cancellation log line.
class PelorinResultHandler {
 public:
  // No target, no selector: the result is dropped.
  PelorinResultHandler() = default;

  template <class T>
  static PelorinResultHandler make(const std::shared_ptr<T>& target,
                                   void (T::*method)(const PelorinStateResult&), const char* selector) {
    PelorinResultHandler h;
    if (!target || !method) return h;
    std::weak_ptr<T> weak = target;
    h.target_description_ = pelorin_describe(*target);
    h.selector_ = QString::fromUtf8(selector);
    h.deliver_ = [weak, method](const PelorinStateResult& result) {
      if (auto strong = weak.lock()) ((*strong).*method)(result);
    };
    return h;
  }

  template <class T>
  requires std::is_base_of_v<QObject, T>
  static PelorinResultHandler make(T* target, void (T::*method)(const PelorinStateResult&),
                                   const char* selector) {
    PelorinResultHandler h;
    if (!target || !method) return h;
    QPointer<T> guard(target);
    h.target_description_ = pelorin_describe(*target);
    h.selector_ = QString::fromUtf8(selector);
    h.deliver_ = [guard, method](const PelorinStateResult& result) {
      if (T* strong = guard.data()) (strong->*method)(result);
    };
    return h;
  }

  // A handler from a plain function, for callers that hold their target some other way.
  static PelorinResultHandler fromFunction(QString target_description, QString selector,
                                           std::function<void(const PelorinStateResult&)> deliver);

  // Both a target and a selector were given.
  bool valid() const { return static_cast<bool>(deliver_); }
  const QString& target_description() const { return target_description_; }
  const QString& selector() const { return selector_; }
  // "target.selector" (both empty when there is none).
  QString label() const;

  // Runs the selector on the caller's thread when the target still lives.
  void deliver(const PelorinStateResult& result) const;

 private:
  QString target_description_;
  QString selector_;
  std::function<void(const PelorinStateResult&)> deliver_;
};

// PELORIN_SELECTOR(target, Class, method): the handler for target->method, labelled "method:".
#define PELORIN_SELECTOR(target, Class, method) \
  PelorinResultHandler::make(target, &Class::method, #method ":")
