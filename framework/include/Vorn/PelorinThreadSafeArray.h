/*
 * Keeps a QList behind a container guard and reaches it only through closures handed to that
 * guard. Reads return copies, while changes carry their own copy of the value and index, because a
 * change made during an enumeration is applied only after it ends. Stores are first screened for
 * missing values on the calling thread; bounds are tested inside the closure, against the list as
 * it is when the change runs. Two calls are not one step: another thread may change the list
 * between count() and objectAtIndex().
 */
#pragma once

#include <Vorn/PelorinContainerGuard.h>
#include <Vorn/PelorinDescription.h>
#include <Vorn/PelorinThreadSafeDictionary.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

// An array that any thread may use, with the same guarantees as PelorinThreadSafeDictionary.
// An index outside the array reads as the empty value and a change at such an index is dropped.
// With nil support a store of a missing value keeps the empty value; without, it is dropped.
template <class Value>
class PelorinThreadSafeArray {
 public:
  using List = QList<Value>;
  using Pointer = std::shared_ptr<PelorinThreadSafeArray>;
  using EnumerationBlock = std::function<void(const Value& value, uint64_t index, bool& stop)>;

  // The largest int64_t, not -1, so test for it by name. Passed on as an index it lies outside the
  // list, so it reads as the empty value and removes nothing.
  static constexpr int64_t NotFound = std::numeric_limits<int64_t>::max();

  static Pointer initWithName(const QString& name) { return arrayWithName(name, false); }
  static Pointer arrayWithName(const QString& name, bool nil_support) {
    return std::make_shared<PelorinThreadSafeArray>(name, nil_support);
  }

  PelorinThreadSafeArray(const QString& name, bool nil_support)
      : queue_name_(QStringLiteral("%1.ThreadSafeArray-%2").arg(QLatin1String(kPelorinQueuePrefix), name)),
        nil_support_(nil_support) {}

  PelorinThreadSafeArray(const PelorinThreadSafeArray&) = delete;
  PelorinThreadSafeArray& operator=(const PelorinThreadSafeArray&) = delete;

  uint64_t count() const {
    return guard_.read([](const List& l) { return static_cast<uint64_t>(l.size()); });
  }

  int64_t indexOfObject(const Value& value) const {
    return guard_.read([&value](const List& l) {
      qsizetype index = l.indexOf(value);
      return index < 0 ? NotFound : static_cast<int64_t>(index);
    });
  }

  Value objectAtIndex(uint64_t index) const {
    return guard_.read([index](const List& l) {
      // The index is compared unsigned before it is narrowed, so a huge one cannot turn into a
      // negative position.
      return index < static_cast<uint64_t>(l.size()) ? l.at(static_cast<qsizetype>(index)) : Value{};
    });
  }
  Value objectAtIndexedSubscript(uint64_t index) const { return objectAtIndex(index); }

  void enumerateObjectsUsingBlock(const EnumerationBlock& block) const {
    if (!block) return;
    guard_.enumerate([&block](const List& l) {
      bool stop = false;
      for (qsizetype i = 0; i < l.size() && !stop; ++i) block(l.at(i), static_cast<uint64_t>(i), stop);
    });
  }

  List underlying_array() const {
    // QList shares its storage until one side is modified, so this copy is cheap and later changes
    // leave it alone.
    return guard_.read([](const List& l) { return l; });
  }

  void addObject(Value value) {
    if (!accepts(value)) return;
    guard_.write([value = std::move(value)](List& l) { l.append(value); });
  }

  void insertObject(Value value, uint64_t index) {
    if (!accepts(value)) return;
    guard_.write([value = std::move(value), index](List& l) {
      // An index equal to the size appends: with 3 elements, 0 to 3 are accepted and 4 is dropped.
      if (index <= static_cast<uint64_t>(l.size())) l.insert(static_cast<qsizetype>(index), value);
    });
  }

  void removeObject(const Value& value) {
    // Removes every equal element; shared pointers are equal when they point to the same object.
    guard_.write([value](List& l) { l.removeAll(value); });
  }

  void removeObjectAtIndex(uint64_t index) {
    guard_.write([index](List& l) {
      if (index < static_cast<uint64_t>(l.size())) l.removeAt(static_cast<qsizetype>(index));
    });
  }

  void replaceObjectAtIndex(uint64_t index, Value value) {
    if (!accepts(value)) return;
    guard_.write([index, value = std::move(value)](List& l) {
      if (index < static_cast<uint64_t>(l.size())) l.replace(static_cast<qsizetype>(index), value);
    });
  }

  void removeAllObjects() {
    guard_.write([](List& l) { l.clear(); });
  }

  QString description() const {
    QString contents = guard_.read([](const List& l) {
      QString text = QStringLiteral("(\n");
      for (const auto& value : l) text += QStringLiteral("    %1,\n").arg(pelorin_describe(value));
      return text + QLatin1Char(')');
    });
    // The address is filled in first and the two texts together, so a "%1" inside the contents
    // stays as it is.
    return QStringLiteral("<0x%1 %2: %3>")
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(queue_name_, contents);
  }

  const QString& queue_name() const { return queue_name_; }
  bool nil_support() const { return nil_support_; }

 private:
  bool accepts(const Value& value) const {
    // Value types that cannot be compared with nullptr have no missing value, so they are accepted
    // whatever nil_support_ says.
    if constexpr (requires { value == nullptr; }) {
      return nil_support_ || value != nullptr;
    } else {
      return true;
    }
  }

  const QString queue_name_;
  const bool nil_support_;
  PelorinContainerGuard<List> guard_;
};
