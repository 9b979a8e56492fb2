#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <array>

#include <cstdint>
#include <optional>
#include <vector>

// Names of code addresses of another (crashed) process: its memory map tells in which binary and
// at which file offset an address lies, and the binary's ELF symbol tables name the function there.
class PelorinElfSymbols {
 public:
  struct Mapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    QString path;
  };

  struct Symbol {
    QString name;  // demangled
    uint64_t displacement = 0;
  };

  // The lines of a /proc/<pid>/maps text that map a file.
  static std::vector<Mapping> parseMappings(const QByteArray& maps);
  static const Mapping* mappingOf(const std::vector<Mapping>& mappings, uint64_t address);

  // The function of `binary` that covers the file offset; nothing when the binary cannot be read
  // or has no symbol there. Binaries are read once per object.
  std::optional<Symbol> symbolAt(const QString& binary, uint64_t file_offset);

 private:
  struct Function {
    uint64_t address;
    uint64_t size;
    QByteArray name;
  };
  struct Binary {
    bool readable = false;
    // (file offset, virtual address, size) of each loaded segment.
    std::vector<std::array<uint64_t, 3>> segments;
    std::vector<Function> functions;  // sorted by address
  };

  static Binary load(const QString& path);

  QHash<QString, Binary> binaries_;
};
