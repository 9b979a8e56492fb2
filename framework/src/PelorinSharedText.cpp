#include "PelorinSharedText.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

// Longer texts (a long note) are converted as they come: comparing them is rare next to what
// keeping them would cost.
constexpr size_t kLongestShared = 512;
// The table is swept for texts nobody else holds when it has grown to twice what the last sweep
// kept, and not below this size.
constexpr size_t kFirstSweep = 4096;

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts;
  size_t sweep_at = kFirstSweep;

  // Drops the texts only the table holds; the caller holds `mutex`.
  void sweepLocked() {
    std::erase_if(texts, [](const auto& entry) { return entry.second.isDetached(); });
    sweep_at = std::max(kFirstSweep, 2 * texts.size());
  }
};

Table& table() {
  static auto* shared = new Table;  // never destroyed: the core's thread may convert during exit
  return *shared;
}

}  // namespace

QString pelorin_sharedText(std::string_view utf8) {
  if (utf8.empty()) return QStringLiteral("");
  // Invalid UTF-8 sequences become U+FFFD.
  if (utf8.size() > kLongestShared)
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  auto& shared = table();
  std::lock_guard lock(shared.mutex);
  if (auto found = shared.texts.find(utf8); found != shared.texts.end()) return found->second;
  if (shared.texts.size() >= shared.sweep_at) shared.sweepLocked();
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  shared.texts.emplace(std::string(utf8), text);
  return text;
}

namespace {

struct InternedHash {
  size_t operator()(const QString& text) const noexcept { return qHash(text); }
};

struct InternedTexts {
  std::mutex mutex;
  // Nodes never move, so a pointer to a text stays valid as the set grows.
  std::unordered_set<QString, InternedHash> texts;
};

}  // namespace

const QString* pelorin_internedText(const QString& text) {
  // QString() == QString("") in Qt: the null text is kept apart.
  static const QString* const null_text = new QString();
  if (text.isNull()) return null_text;
  static auto* interned = new InternedTexts;  // never destroyed: records may outlive static destruction
  std::lock_guard lock(interned->mutex);
  if (auto found = interned->texts.find(text); found != interned->texts.end()) return &*found;
  // A copy of its own: the text may point into memory it does not own (QString::fromRawData).
  return &*interned->texts.insert(QString(text.constData(), text.size())).first;
}
