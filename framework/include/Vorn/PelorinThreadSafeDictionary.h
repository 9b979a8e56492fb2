#pragma once

#include <Vorn/PelorinContainerGuard.h>
#include <Vorn/PelorinDescription.h>

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Reverse-domain prefix of the framework's container and queue labels.
inline constexpr const char kPelorinQueuePrefix[] = "org.pelorin.Vorn";

// A dictionary that any thread may use. Reads return at once with a copy; changes take effect in
// the order they are issued, so a read issued after a change by the same thread sees it. Snapshots
// (allKeys, allValues, underlying_copy) are new collections that later changes leave alone.
//
// Values are usually shared pointers to model objects; an empty pointer is the missing value. With
// nil support a missing value is kept as an entry (the null marker: objectForKey gives the empty
// value, lookup gives an engaged optional holding it); without, a store of a missing value is
// dropped. Keys and values are copied in.
template <class Key, class Value, class Hash = std::hash<Key>>
class PelorinThreadSafeDictionary {
 public:
  using Map = std::unordered_map<Key, Value, Hash>;
  using Pointer = std::shared_ptr<PelorinThreadSafeDictionary>;
  using EnumerationBlock = std::function<void(const Key& key, const Value& value, bool& stop)>;

  // The container that every user makes: empty, without nil support.
  static Pointer initWithName(const QString& name) { return dictionaryWithName(name, false); }
  static Pointer dictionaryWithName(const QString& name, bool nil_support) {
    return std::make_shared<PelorinThreadSafeDictionary>(name, nullptr, nil_support);
  }
  static Pointer dictionaryWithName(const QString& name, const Map& dictionary, bool nil_support) {
    return std::make_shared<PelorinThreadSafeDictionary>(name, &dictionary, nil_support);
  }

  // initWithName:dictionary:withNilSupport: — a copy of dictionary when given, else empty.
  PelorinThreadSafeDictionary(const QString& name, const Map* dictionary, bool nil_support)
      : queue_name_(
            QStringLiteral("%1.ThreadSafeDictionary-%2").arg(QLatin1String(kPelorinQueuePrefix), name)),
        nil_support_(nil_support),
        guard_(dictionary ? *dictionary : Map{}) {}

  ~PelorinThreadSafeDictionary() { finalize_.store(true); }

  PelorinThreadSafeDictionary(const PelorinThreadSafeDictionary&) = delete;
  PelorinThreadSafeDictionary& operator=(const PelorinThreadSafeDictionary&) = delete;

  QList<Key> allKeys() const {
    if (finalize()) return {};
    return guard_.read([](const Map& m) {
      QList<Key> keys;
      keys.reserve(static_cast<qsizetype>(m.size()));
      for (const auto& entry : m) keys.append(entry.first);
      return keys;
    });
  }

  QList<Value> allValues() const {
    if (finalize()) return {};
    return guard_.read([](const Map& m) {
      QList<Value> values;
      values.reserve(static_cast<qsizetype>(m.size()));
      for (const auto& entry : m) values.append(entry.second);
      return values;
    });
  }

  // The stored value, or the empty value when the key is absent.
  Value objectForKey(const Key& key) const { return lookup(key).value_or(Value{}); }
  Value objectForKeyedSubscript(const Key& key) const { return objectForKey(key); }

  // The stored value (the null marker included), or nullopt when the key is absent.
  std::optional<Value> lookup(const Key& key) const {
    if (finalize()) return std::nullopt;
    return guard_.read([&key](const Map& m) -> std::optional<Value> {
      auto found = m.find(key);
      if (found == m.end()) return std::nullopt;
      return found->second;
    });
  }

  // The stored values of several keys, read under one lock: the value of keys[i] at i, the empty
  // value for an absent key.
  std::vector<Value> objectsForKeys(std::span<const Key> keys) const {
    if (finalize()) return std::vector<Value>(keys.size());
    return guard_.read([&keys](const Map& m) {
      std::vector<Value> values;
      values.reserve(keys.size());
      for (const auto& key : keys) {
        auto found = m.find(key);
        values.push_back(found == m.end() ? Value{} : found->second);
      }
      return values;
    });
  }

  // Runs block for every entry while no change of this container takes effect. The block may read
  // this container; changes it makes are applied once the enumeration is over.
  void enumerateKeysAndObjectsUsingBlock(const EnumerationBlock& block) const {
    if (finalize() || !block) return;
    guard_.enumerate([&block](const Map& m) {
      bool stop = false;
      for (const auto& entry : m) {
        block(entry.first, entry.second, stop);
        if (stop) break;
      }
    });
  }

  // Calls visit(key, value) for every entry, in the map's order, under the container's shared lock
  // and without copying anything: a pass over a large container. When visit returns a bool, false
  // ends the pass. The visitor must not use this container (a read would take the lock again, a
  // change would wait for the pass to end) nor wait for a thread that changes it: it should read
  // the entries and leave calls into other objects until the pass is over.
  template <class Visit>
  void forEachEntry(Visit&& visit) const {
    if (finalize()) return;
    guard_.read([&visit](const Map& m) {
      for (const auto& entry : m) {
        if constexpr (std::is_same_v<decltype(visit(entry.first, entry.second)), bool>) {
          if (!visit(entry.first, entry.second)) break;
        } else {
          visit(entry.first, entry.second);
        }
      }
    });
  }

  Map underlying_copy() const {
    return guard_.read([](const Map& m) { return m; });
  }

  void setObject(Value value, const Key& key) {
    if (finalize()) return;
    if (isMissing(value) && !nil_support_) return;
    guard_.write(
        [value = std::move(value), key](Map& m) mutable { m.insert_or_assign(key, std::move(value)); });
  }
  void setObjectForKeyedSubscript(Value value, const Key& key) { setObject(std::move(value), key); }
  // Stores several entries as one change, in order, as setObject would store each.
  void setObjects(std::vector<std::pair<Key, Value>> entries) {
    if (finalize() || entries.empty()) return;
    guard_.write([entries = std::move(entries), nil_support = nil_support_](Map& m) mutable {
      m.reserve(m.size() + entries.size());
      for (auto& [key, value] : entries) {
        if (isMissing(value) && !nil_support) continue;
        m.insert_or_assign(key, std::move(value));
      }
    });
  }

  void removeObjectForKey(const Key& key) {
    if (finalize()) return;
    guard_.write([key](Map& m) { m.erase(key); });
  }

  void removeAllObjects() {
    if (finalize()) return;
    guard_.write([](Map& m) { m.clear(); });
  }

  // "<0x... label: {...}>", read consistently under the container's lock.
  QString description() const {
    QString contents = guard_.read([](const Map& m) {
      QString text = QStringLiteral("{\n");
      for (const auto& entry : m) {
        text += QStringLiteral("    %1 = %2;\n")
                    .arg(pelorin_describe(entry.first), pelorin_describe(entry.second));
      }
      return text + QLatin1Char('}');
    });
    return QStringLiteral("<0x%1 %2: %3>")
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(queue_name_, contents);
  }

  const QString& queue_name() const { return queue_name_; }
  bool nil_support() const { return nil_support_; }
  bool finalize() const { return finalize_.load(std::memory_order_relaxed); }

 private:
  static bool isMissing(const Value& value) {
    if constexpr (requires { value == nullptr; }) {
      return value == nullptr;
    } else {
      return false;
    }
  }

  const QString queue_name_;
  const bool nil_support_;
  std::atomic<bool> finalize_{false};
  PelorinContainerGuard<Map> guard_;
};
