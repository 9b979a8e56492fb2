// The texts of the network service's link pages, without a service: what a Range header asks,
// the download's file name, escaping, and the folder archive's framing.

#include "LinkWeb.h"
#include "TarArchive.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace {

using vorn::detail::ByteRange;
using vorn::detail::RangeAnswer;
using vorn::detail::TarArchive;
using Kind = RangeAnswer::Kind;

// Both ends are inclusive, so all of a 100-byte file is 0 to 99. The last three fields count only
// when `kind` is part; other cases leave them out.
struct RangeCase {
  char const* header;
  uint64_t size;
  Kind kind;
  uint64_t first = 0;
  uint64_t last = 0;
  bool suffix = false;
};

class RangeHeader : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeHeader, asksForWhatItSays) {
  RangeCase const& c = GetParam();
  RangeAnswer const answer = vorn::detail::parse_range(c.header, c.size);
  EXPECT_EQ(answer.kind, c.kind);
  if (c.kind == Kind::part) {
    EXPECT_EQ(answer.range.first, c.first);
    EXPECT_EQ(answer.range.last, c.last);
    EXPECT_EQ(answer.range.suffix, c.suffix);
  }
}

// A part is cut to the file: 10-5000 of 100 bytes ends at 99, -10 starts at 100 - 10 = 90, and
// -500 starts at 0. A range that holds no byte of the file, such as 100- or -0, or any range of an
// empty file, is unsatisfiable. What cannot be read as one range (a list, reversed ends, another
// unit, a number too big for 64 bits) counts as no range at all, so the whole file is meant.
INSTANTIATE_TEST_SUITE_P(
    LinkWeb, RangeHeader,
    testing::Values(
        RangeCase{"", 100, Kind::whole}, RangeCase{"bytes=0-99", 100, Kind::part, 0, 99},
        RangeCase{"bytes=10-", 100, Kind::part, 10, 99}, RangeCase{"bytes=10-5000", 100, Kind::part, 10, 99},
        RangeCase{"bytes=-10", 100, Kind::part, 90, 99, true},
        RangeCase{"bytes=-500", 100, Kind::part, 0, 99, true},
        RangeCase{" bytes = 5 - 6 ", 100, Kind::whole},  // blanks inside the unit: not ours
        RangeCase{"bytes= 5-6", 100, Kind::part, 5, 6}, RangeCase{"bytes=100-", 100, Kind::unsatisfiable},
        RangeCase{"bytes=-0", 100, Kind::unsatisfiable}, RangeCase{"bytes=0-", 0, Kind::unsatisfiable},
        RangeCase{"bytes=0-1,5-6", 100, Kind::whole}, RangeCase{"bytes=6-5", 100, Kind::whole},
        RangeCase{"bytes=a-5", 100, Kind::whole}, RangeCase{"items=0-5", 100, Kind::whole},
        RangeCase{"bytes=99999999999999999999-", 100, Kind::whole}, RangeCase{"bytes=-", 100, Kind::whole}));

TEST(LinkWeb, aDownloadsNameIsQuotedSafelyAndEncodedWhole) {
  EXPECT_EQ(vorn::detail::content_disposition("report.pdf"),
            "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
  // In the quoted name each quote and backslash becomes an underscore, since either could end or
  // bend the quoted string; the semicolon may stay there. The encoded name keeps them all as
  // percent codes.
  EXPECT_EQ(vorn::detail::content_disposition("a \"b\"\\c;d.txt"),
            "attachment; filename=\"a _b__c;d.txt\"; filename*=UTF-8''a%20%22b%22%5Cc%3Bd.txt");
  // The replacement goes by byte: each é is two bytes in UTF-8, hence two underscores.
  EXPECT_EQ(vorn::detail::content_disposition("\xc3\xa9t\xc3\xa9.jpg"),
            "attachment; filename=\"__t__.jpg\"; filename*=UTF-8''%C3%A9t%C3%A9.jpg");
}

TEST(LinkWeb, namesAreEscapedAndSizesReadable) {
  EXPECT_EQ(vorn::detail::html_escape("<b>&\"x'</b>"), "&lt;b&gt;&amp;&quot;x&#39;&lt;/b&gt;");
  EXPECT_EQ(vorn::detail::readable_size(0), "0 bytes");
  EXPECT_EQ(vorn::detail::readable_size(1), "1 byte");
  EXPECT_EQ(vorn::detail::readable_size(999), "999 bytes");
  EXPECT_EQ(vorn::detail::readable_size(1000), "1.0 kB");
  EXPECT_EQ(vorn::detail::readable_size(999949), "999.9 kB");
  // The unit is chosen after rounding: 999950 would round to 1000.0 kB, so it moves up to 1.0 MB,
  // while 999949 still rounds down to 999.9 kB.
  EXPECT_EQ(vorn::detail::readable_size(999950), "1.0 MB");
  EXPECT_EQ(vorn::detail::readable_size(3'200'000'000), "3.2 GB");
}

// An in-memory file of the given bytes.
int memory_file(std::string const& bytes) {
  int fd = ::memfd_create("tar-item", MFD_CLOEXEC);
  // This also fails when memfd_create gave -1, even for empty content. The write leaves the offset
  // at the end, so a reader has to give positions or seek back first.
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

std::string read_all(TarArchive& archive, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  while (std::size_t const n = archive.read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
  return out;
}

TEST(TarArchive, itsLengthIsWhatItWritesWhateverThePieces) {
  // One item for each framing case: a folder without data, data that needs padding (1000 bytes
  // fill up to 1024), a 124-byte path that exceeds the header's 100-byte name field, and an empty
  // file.
  std::vector<TarArchive::Item> const items{{"top", true, 0},
                                            {"top/a.bin", false, 1000},
                                            {"top/" + std::string(120, 'x'), false, 3},
                                            {"top/e", false, 0}};
  auto open = [](TarArchive::Item const& item) { return memory_file(std::string(item.size, 'd')); };
  // One byte at a time stops inside every header and padding, 511 drifts across the 512-byte
  // blocks, 512 matches them, and 4096 spans several items in one read.
  for (std::size_t piece : {1u, 511u, 512u, 4096u}) {
    TarArchive archive(items, 1700000000, open);
    std::string const bytes = read_all(archive, piece);
    // The length is announced before any data is read, so it must be exact whatever the piece
    // size.
    EXPECT_EQ(bytes.size(), archive.length()) << piece;
    EXPECT_EQ(bytes.size() % 512, 0u);
    // The long name goes in a pax record before its header.
    EXPECT_NE(bytes.find("path=top/" + std::string(120, 'x')), std::string::npos);
  }
}

TEST(TarArchive, aFileShorterThanItsSizeEndsTheArchiveWithAnError) {
  // The item promises 600 bytes but its file holds 9. Filling the gap would pass a damaged file
  // off as complete, so reading has to throw.
  TarArchive archive({{"a", false, 600}}, 0,
                     [](TarArchive::Item const&) { return memory_file("only this"); });
  std::string buffer(4096, '\0');
  // The whole loop is the tested statement, because reads before the gap, such as the header's,
  // may succeed.
  EXPECT_THROW(while (archive.read(buffer.data(), buffer.size()) > 0){}, std::runtime_error);
  // An opener that returns -1 has no file to give, which must end in the same error.
  TarArchive missing({{"a", false, 5}}, 0, [](TarArchive::Item const&) { return -1; });
  EXPECT_THROW(while (missing.read(buffer.data(), buffer.size()) > 0){}, std::runtime_error);
}

TEST(TarArchive, aHugeFilesSizeGoesInAPaxRecord) {
  // The header's size field holds 11 octal digits, at most 8,589,934,591, so ten billion does not
  // fit. header() is static, so no such file is needed.
  std::string const header = TarArchive::header({"big.iso", false, 10'000'000'000ull}, 0);
  EXPECT_EQ(header.size(), 3u * 512);  // the pax header, its records, the file's header
  EXPECT_NE(header.find("size=10000000000\n"), std::string::npos);
  // The file's own header is the third block, at 2 * 512 = 1024, and a tar header starts with the
  // name.
  EXPECT_EQ(header.compare(1024, 7, "big.iso"), 0);
}

}  // namespace
