#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// A short list of texts kept in as little memory as it needs: one pointer in its owner and one
// heap block for every text of the list, one byte per character when every character fits in
// Latin-1, else two. For the texts a record keeps all its life and reads seldom (a transfer's
// server identifier, its file names): each read makes new QStrings. Immutable once made; a const
// object may be read from any thread.
class PelorinCompactTexts {
 public:
  PelorinCompactTexts() = default;
  explicit PelorinCompactTexts(const QStringList& texts);
  // A list of one text, which may be null.
  explicit PelorinCompactTexts(const QString& text);
  ~PelorinCompactTexts();
  PelorinCompactTexts(const PelorinCompactTexts& other);
  PelorinCompactTexts& operator=(const PelorinCompactTexts& other);
  PelorinCompactTexts(PelorinCompactTexts&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  PelorinCompactTexts& operator=(PelorinCompactTexts&& other) noexcept;

  qsizetype size() const;
  bool isEmpty() const { return block_ == nullptr; }
  // The text at `index` (0 <= index < size()), null where a null text was stored.
  QString at(qsizetype index) const;
  // The first text; a null text for an empty list.
  QString first() const { return isEmpty() ? QString() : at(0); }
  // The texts from `from` on.
  QStringList toList(qsizetype from = 0) const;

  // The same texts, null and empty apart; no QString is made.
  bool operator==(const PelorinCompactTexts& other) const;
  // Whether the list has a text at `index` and it is `text`, null and empty apart.
  bool textIs(qsizetype index, const QString& text) const;
  // Whether both lists have a text at `index` and it is the same.
  bool sameText(qsizetype index, const PelorinCompactTexts& other) const;
  // A copy with the first texts replaced by `head` (the list grows when it is shorter).
  PelorinCompactTexts withHead(const QStringList& head) const;

 private:
  struct Block;
  Block* block_ = nullptr;
};
