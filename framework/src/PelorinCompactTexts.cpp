/*
 * Keeps a list of QStrings in one malloc'd block: Block::make measures the texts, picks one or two
 * bytes per character for the whole list and packs them, and at() and toList() turn them back into
 * QStrings. No offsets are stored, so finding a text means summing the lengths before it. An empty
 * list has no block, only a null pointer, which is why callers check block_ or size() first. A
 * block's contents stay as built; withHead() makes a new list.
 */
#include <Vorn/PelorinCompactTexts.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// The block: the count, whether characters take two bytes, each text's length (kNullLength for a
// null text), then the characters of every text one after the other.
struct PelorinCompactTexts::Block {
  uint32_t count;
  uint32_t wide;

  static constexpr uint32_t kNullLength = std::numeric_limits<uint32_t>::max();

  // The lengths begin right after the eight-byte header, as this + 1 steps over one whole Block,
  // and the characters follow the last length.
  const uint32_t* lengths() const { return reinterpret_cast<const uint32_t*>(this + 1); }
  uint32_t* lengths() { return reinterpret_cast<uint32_t*>(this + 1); }
  const char* characters() const { return reinterpret_cast<const char*>(lengths() + count); }
  char* characters() { return reinterpret_cast<char*>(lengths() + count); }
  size_t characterBytes() const {
    size_t units = 0;
    for (uint32_t i = 0; i < count; ++i) {
      // Skipping null texts matters: kNullLength would otherwise count as 4294967295 characters.
      if (lengths()[i] != kNullLength) units += lengths()[i];
    }
    return wide ? 2 * units : units;
  }
  size_t bytes() const { return sizeof(Block) + count * sizeof(uint32_t) + characterBytes(); }

  // The first pass sizes the block, the second fills it. For "ab", a null text and "é", the header
  // takes 8 + 3 * 4 = 20 bytes and the characters 3, so 23 in all. With "€" (U+20AC) instead of
  // "é", one character above 0xff makes the whole list wide: 20 + 6 = 26 bytes.
  static Block* make(const QString* texts, qsizetype count) {
    if (count <= 0) return nullptr;
    size_t units = 0;
    bool wide = false;
    for (qsizetype i = 0; i < count; ++i) {
      const QString& text = texts[i];
      units += static_cast<size_t>(text.size());
      for (QChar c : text) wide = wide || c.unicode() > 0xff;
    }
    const size_t header = sizeof(Block) + static_cast<size_t>(count) * sizeof(uint32_t);
    void* memory = std::malloc(header + (wide ? 2 * units : units));
    if (!memory) throw std::bad_alloc();
    auto* block = new (memory) Block{static_cast<uint32_t>(count), wide ? 1u : 0u};
    char* out = block->characters();
    for (qsizetype i = 0; i < count; ++i) {
      const QString& text = texts[i];
      block->lengths()[i] = text.isNull() ? kNullLength : static_cast<uint32_t>(text.size());
      if (wide) {
        std::memcpy(out, text.constData(), 2 * static_cast<size_t>(text.size()));
        out += 2 * text.size();
      } else {
        for (QChar c : text) *out++ = static_cast<char>(c.unicode());
      }
    }
    return block;
  }

  // The block holds no pointers, so copying its bytes copies the list; the caller owns the result
  // and must release it with free.
  static Block* copy(const Block* other) {
    if (!other) return nullptr;
    const size_t size = other->bytes();
    void* memory = std::malloc(size);
    if (!memory) throw std::bad_alloc();
    std::memcpy(memory, other, size);
    return static_cast<Block*>(memory);
  }
};

namespace {

// Where the text at `index` starts, in characters from the first.
size_t compactTextOffset(const uint32_t* lengths, qsizetype index, uint32_t null_length) {
  size_t offset = 0;
  for (qsizetype i = 0; i < index; ++i) {
    // A null text takes no room: with lengths 2, null and 1, the text at index 2 starts at
    // character 2.
    if (lengths[i] != null_length) offset += lengths[i];
  }
  return offset;
}

}  // namespace

PelorinCompactTexts::PelorinCompactTexts(const QStringList& texts)
    : block_(Block::make(texts.constData(), texts.size())) {}

PelorinCompactTexts::PelorinCompactTexts(const QString& text) : block_(Block::make(&text, 1)) {}

PelorinCompactTexts::~PelorinCompactTexts() { std::free(block_); }

PelorinCompactTexts::PelorinCompactTexts(const PelorinCompactTexts& other)
    : block_(Block::copy(other.block_)) {}

PelorinCompactTexts& PelorinCompactTexts::operator=(const PelorinCompactTexts& other) {
  if (this != &other) {
    // Copied before the old block is freed, so that a bad_alloc leaves this list as it was.
    Block* copied = Block::copy(other.block_);
    std::free(block_);
    block_ = copied;
  }
  return *this;
}

PelorinCompactTexts& PelorinCompactTexts::operator=(PelorinCompactTexts&& other) noexcept {
  if (this != &other) {
    std::free(block_);
    block_ = other.block_;
    // Without this both lists would free the same block; the source is left as an empty list.
    other.block_ = nullptr;
  }
  return *this;
}

qsizetype PelorinCompactTexts::size() const { return block_ ? static_cast<qsizetype>(block_->count) : 0; }

// The index must lie in 0..size() - 1: nothing is checked here, and an empty list has no block to
// read. Null and empty texts come back distinct, as they went in.
QString PelorinCompactTexts::at(qsizetype index) const {
  const size_t offset = compactTextOffset(block_->lengths(), index, Block::kNullLength);
  const uint32_t length = block_->lengths()[index];
  if (length == Block::kNullLength) return QString();
  if (length == 0) return QStringLiteral("");
  const char* characters = block_->characters();
  if (block_->wide) {
    // Two-byte characters start at an even offset: the header is a multiple of four bytes.
    return QString(reinterpret_cast<const QChar*>(characters + 2 * offset), static_cast<qsizetype>(length));
  }
  return QString::fromLatin1(characters + offset, static_cast<qsizetype>(length));
}

// Each at(i) adds up the lengths before i, so the work grows with the square of the list's length.
QStringList PelorinCompactTexts::toList(qsizetype from) const {
  QStringList texts;
  texts.reserve(std::max<qsizetype>(0, size() - from));
  for (qsizetype i = from; i < size(); ++i) texts.append(at(i));
  return texts;
}

bool PelorinCompactTexts::operator==(const PelorinCompactTexts& other) const {
  if (block_ == other.block_) return true;
  if (!block_ || !other.block_) return false;
  // A list is stored narrow exactly when every character fits: equal lists have equal blocks.
  const size_t size = block_->bytes();
  return size == other.block_->bytes() && std::memcmp(block_, other.block_, size) == 0;
}

bool PelorinCompactTexts::textIs(qsizetype index, const QString& text) const {
  if (index < 0 || index >= size()) return false;
  const uint32_t length = block_->lengths()[index];
  // Null matches only null here, unlike QString's own ==, which takes a null and an empty text as
  // equal.
  if (length == Block::kNullLength || text.isNull()) return length == Block::kNullLength && text.isNull();
  if (length != static_cast<uint32_t>(text.size())) return false;
  const size_t offset = compactTextOffset(block_->lengths(), index, Block::kNullLength);
  const QChar* given = text.constData();
  if (block_->wide)
    return std::memcmp(block_->characters() + 2 * offset, given, 2 * static_cast<size_t>(length)) == 0;
  const char* characters = block_->characters() + offset;
  for (uint32_t i = 0; i < length; ++i) {
    // Where char is signed, a stored 0xE9 would read as -23 and never equal 233 without the cast.
    if (static_cast<unsigned char>(characters[i]) != given[i].unicode()) return false;
  }
  return true;
}

bool PelorinCompactTexts::sameText(qsizetype index, const PelorinCompactTexts& other) const {
  if (index < 0 || index >= size() || index >= other.size()) return false;
  const uint32_t length = block_->lengths()[index];
  if (length != other.block_->lengths()[index]) return false;
  // The lengths are equal by now, so this is null against null or empty against empty.
  if (length == Block::kNullLength || length == 0) return true;
  if (block_->wide != other.block_->wide) {
    // One list holds a wide text somewhere: compare character by character.
    return at(index) == other.at(index);
  }
  const size_t unit = block_->wide ? 2 : 1;
  const size_t offset = compactTextOffset(block_->lengths(), index, Block::kNullLength);
  const size_t other_offset = compactTextOffset(other.block_->lengths(), index, Block::kNullLength);
  return std::memcmp(block_->characters() + unit * offset, other.block_->characters() + unit * other_offset,
                     unit * length) == 0;
}

// Replaces the first texts with those of head and appends what goes beyond the end: a, b, c with
// head x gives x, b, c. Rebuilding from QStrings picks the width afresh, so replacing the only
// wide text makes the list narrow again, as operator== relies on.
PelorinCompactTexts PelorinCompactTexts::withHead(const QStringList& head) const {
  QStringList texts = toList();
  for (qsizetype i = 0; i < head.size(); ++i) {
    if (i < texts.size())
      texts[i] = head[i];
    else
      texts.append(head[i]);
  }
  return PelorinCompactTexts(texts);
}
