/*
 * Turns code addresses of another process into function names. parseMappings() reads the process's
 * memory map and mappingOf() finds the range that holds an address; the matching file offset is
 * address - start + offset. symbolAt() takes that file offset, converts it to a virtual address
 * through the binary's loaded segments and searches the functions sorted by address. Each binary
 * is parsed once per object and the outcome is kept, even when the file could not be read.
 */
#include "PelorinElfSymbols.h"

#include <QFile>

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QString demangle(const QByteArray& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status), &std::free);
  return QString::fromUtf8(status == 0 && demangled ? QByteArray(demangled.get()) : name);
}

using Bytes = std::vector<char>;

template <class T>
bool readAt(const Bytes& file, uint64_t offset, T& out) {
  // The size check subtracts instead of adding, because offset + sizeof(T) could wrap round for a
  // huge offset in a damaged file. The first test keeps the subtraction itself from wrapping.
  if (offset > file.size() || sizeof(T) > file.size() - offset) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::vector<PelorinElfSymbols::Mapping> PelorinElfSymbols::parseMappings(const QByteArray& maps) {
  std::vector<Mapping> result;
  for (const QByteArray& line : maps.split('\n')) {
    // "start-end perms offset dev inode path"
    const QList<QByteArray> fields = line.simplified().split(' ');
    // Anonymous memory has no path field, and entries such as [heap] do not start with a slash, so
    // neither is kept.
    if (fields.size() < 6 || !fields[5].startsWith('/')) continue;
    const QList<QByteArray> range = fields[0].split('-');
    if (range.size() != 2) continue;
    bool ok_start = false, ok_end = false, ok_offset = false;
    Mapping mapping;
    // "7f00-8f00 r-xp 1000 08:01 42 /lib/a.so" gives start 0x7f00, end 0x8f00 and offset 0x1000.
    mapping.start = range[0].toULongLong(&ok_start, 16);
    mapping.end = range[1].toULongLong(&ok_end, 16);
    mapping.offset = fields[2].toULongLong(&ok_offset, 16);
    // A path with spaces was split as well, so everything from the sixth field on is joined again.
    mapping.path = QString::fromUtf8(fields.mid(5).join(' '));
    if (ok_start && ok_end && ok_offset && mapping.start < mapping.end) result.push_back(std::move(mapping));
  }
  return result;
}

const PelorinElfSymbols::Mapping* PelorinElfSymbols::mappingOf(const std::vector<Mapping>& mappings,
                                                               uint64_t address) {
  for (const Mapping& mapping : mappings) {
    // The end is exclusive: where two mappings touch, the shared address belongs to the second.
    if (mapping.start <= address && address < mapping.end) return &mapping;
  }
  return nullptr;
}

std::optional<PelorinElfSymbols::Symbol> PelorinElfSymbols::symbolAt(const QString& binary,
                                                                     uint64_t file_offset) {
  auto it = binaries_.find(binary);
  if (it == binaries_.end()) it = binaries_.insert(binary, load(binary));
  const Binary& elf = it.value();
  if (!elf.readable) return std::nullopt;
  std::optional<uint64_t> address;
  for (const auto& [offset, vaddr, size] : elf.segments) {
    if (offset <= file_offset && file_offset < offset + size) {
      // For a segment with offset 0x1000, address 0x2000 and size 0x500, file offset 0x1234
      // becomes 0x2234.
      address = file_offset - offset + vaddr;
      break;
    }
  }
  if (!address) return std::nullopt;
  // Finds the first function that starts after the address, so the one before it is the last that
  // starts at or below it. If there is none before it, the address precedes all known functions.
  auto after = std::upper_bound(elf.functions.begin(), elf.functions.end(), *address,
                                [](uint64_t value, const Function& f) { return value < f.address; });
  if (after == elf.functions.begin()) return std::nullopt;
  const Function& function = *std::prev(after);
  // A function at 0x2200 of size 0x40 covers 0x2234, with displacement 0x34, but not 0x2240. A
  // symbol of size zero counts as one byte, so it matches only its exact start.
  if (*address >= function.address + std::max<uint64_t>(function.size, 1)) return std::nullopt;
  return Symbol{demangle(function.name), *address - function.address};
}

PelorinElfSymbols::Binary PelorinElfSymbols::load(const QString& path) {
  Binary binary;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return binary;
  const QByteArray contents = file.readAll();
  const Bytes data(contents.cbegin(), contents.cend());
  Elf64_Ehdr header;
  if (!readAt(data, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return binary;
  }
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!readAt(data, header.e_phoff + uint64_t{i} * header.e_phentsize, segment)) return binary;
    if (segment.p_type == PT_LOAD)
      binary.segments.push_back({segment.p_offset, segment.p_vaddr, segment.p_filesz});
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    if (!readAt(data, header.e_shoff + uint64_t{i} * header.e_shentsize, sections[i])) return binary;
  }
  // Both the full and the dynamic symbol table: a stripped library keeps only the second.
  for (const Elf64_Shdr& table : sections) {
    // sh_link is the index of the string table and is checked before it is used on `sections`. The
    // entry size must equal Elf64_Sym because the loop below advances by that size.
    if ((table.sh_type != SHT_SYMTAB && table.sh_type != SHT_DYNSYM) || table.sh_link >= sections.size() ||
        table.sh_entsize != sizeof(Elf64_Sym)) {
      continue;
    }
    const Elf64_Shdr& strings = sections[table.sh_link];
    for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= table.sh_size; offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (!readAt(data, table.sh_offset + offset, symbol)) break;
      // Besides symbols that are not functions, this drops those with address zero, as imported
      // functions normally have, and names that start beyond the string table.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
          symbol.st_name >= strings.sh_size) {
        continue;
      }
      const uint64_t name_offset = strings.sh_offset + symbol.st_name;
      if (name_offset >= data.size()) continue;
      const char* name = data.data() + name_offset;
      // The length is bounded by the end of the file, so a name without a terminator cannot be
      // read past the buffer.
      const auto length = static_cast<qsizetype>(strnlen(name, data.size() - name_offset));
      binary.functions.push_back({symbol.st_value, symbol.st_size, QByteArray(name, length)});
    }
  }
  // symbolAt() relies on this order for its binary search. A function listed in both tables
  // appears twice, which does no harm to the lookup.
  std::sort(binary.functions.begin(), binary.functions.end(),
            [](const Function& a, const Function& b) { return a.address < b.address; });
  // Set last, so each early return above leaves it false and symbolAt() ignores whatever had been
  // collected by then.
  binary.readable = true;
  return binary;
}
