// The vCard folder backend: what each card form gives, pictures read back from the file, and the
// folder itself (recursion, size limit, changes).

#include <platform/desktop/VCardAddressBook.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::AddressBookPerson;
using platform::VCardAddressBook;

// Creates missing parent folders, so a test can name a nested path directly. The file is closed on
// return, which puts the bytes on disk before a book reads them. A failed ASSERT leaves this
// helper but not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// PNG is lossless, so a test can compare the decoded colour exactly.
QByteArray pngBytes(const QColor& colour) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// One input file and what must come out of it. The trailing members have defaults for the usual
// case, a single good card without a picture, so most entries stop after the phones.
struct CardCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  QByteArray text;
  QString first;
  QString last;
  QStringList emails;
  QStringList phones;
  bool photo = false;
  // Counts the people that reach the snapshot; a rejected card is counted in the next member
  // instead.
  std::size_t people = 1;
  std::size_t malformed = 0;
};

// Has no state of its own: it only gives the parameter its type.
class VCardParsing : public ::testing::TestWithParam<CardCase> {};

TEST_P(VCardParsing, readsTheCard) {
  const CardCase& c = GetParam();
  QTemporaryDir dir;
  // The file has to be there before the book takes its first snapshot.
  writeFile(dir.filePath("card.vcf"), c.text);
  VCardAddressBook book(dir.path());
  const auto snapshot = book.snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->people().size(), c.people);
  EXPECT_EQ(snapshot->malformed(), c.malformed);
  // Without this return, back() would be called on an empty vector.
  if (c.people == 0) return;
  const AddressBookPerson& p = snapshot->people().back();
  EXPECT_EQ(p.first_name, c.first);
  EXPECT_EQ(p.last_name, c.last);
  EXPECT_EQ(p.emails, c.emails);
  EXPECT_EQ(p.phones, c.phones);
  EXPECT_EQ(p.hasPhoto(), c.photo);
}

// The same red picture serves the inline card, the data URI card and the folded one below.
const QByteArray png_base64 = pngBytes(Qt::red).toBase64();

// N gives the family name first, while a case lists the first name first. Unfolding drops the line
// break and one blank, so "Jo", break, " hann" reads Johann; in quoted-printable, =F6 is one
// Latin-1 byte and a final = joins the next line, so "Kur=" and "t" give Kurt. Some literals are
// split after a hex escape because the escape would otherwise swallow the letters behind it: in
// "\xb6" "del" the d and e are hex digits too.
INSTANTIATE_TEST_SUITE_P(
    Cards, VCardParsing,
    ::testing::Values(
        CardCase{"v3_crlf",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lovelace;Ada;;;\r\nFN:Ada "
                 "Lovelace\r\nEMAIL;TYPE=work:ada@example.org\r\n"
                 "EMAIL:ada@home.example\r\nTEL;TYPE=cell:+44 20 7946 0000\r\nEND:VCARD\r\n",
                 "Ada",
                 "Lovelace",
                 {"ada@example.org", "ada@home.example"},
                 {"+44 20 7946 0000"}},
        CardCase{"v4_lf_grouped_and_tel_uri",
                 "BEGIN:VCARD\nVERSION:4.0\nFN:Grace "
                 "Hopper\nN:Hopper;Grace;;;\nitem1.EMAIL;PREF=1:grace@navy.example\n"
                 "TEL;VALUE=uri:tel:+1-555-0100\nEND:VCARD\n",
                 "Grace",
                 "Hopper",
                 {"grace@navy.example"},
                 {"+1-555-0100"}},
        CardCase{"folded_lines",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bernoulli;Jo\r\n "
                 "hann;;;\r\nEMAIL:johann@bern\r\n\t.example\r\nEND:VCARD\r\n",
                 "Johann",
                 "Bernoulli",
                 {"johann@bern.example"},
                 {}},
        CardCase{"v21_quoted_printable_latin1_with_soft_break",
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:G=F6del;Kur="
                 "\r\nt;;;\r\n"
                 "EMAIL;INTERNET:kurt@wien.example\r\nEND:VCARD\r\n",
                 QString::fromUtf8("Kurt"),
                 QString::fromUtf8("G\xc3\xb6"
                                   "del"),
                 {"kurt@wien.example"},
                 {}},
        CardCase{"v21_bare_quoted_printable_utf8",
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN;QUOTED-PRINTABLE;CHARSET=UTF-8:Erd=C5=91s;P=C3=A1l\r\nEND:"
                 "VCARD\r\n",
                 QString::fromUtf8("P\xc3\xa1l"),
                 QString::fromUtf8("Erd\xc5\x91s"),
                 {},
                 {}},
        CardCase{"escapes_in_structured_name",
                 "BEGIN:VCARD\nVERSION:3.0\nN:Smith\\; Jones;Anne\\, Marie;;;\nEND:VCARD\n",
                 "Anne, Marie",
                 "Smith; Jones",
                 {},
                 {}},
        CardCase{"formatted_name_when_n_is_empty",
                 "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:Plato\nEMAIL:plato@academy.example\nEND:VCARD\n",
                 "Plato",
                 "",
                 {"plato@academy.example"},
                 {}},
        CardCase{"utf8_names_trimmed",
                 "BEGIN:VCARD\nVERSION:3.0\nN: G\xc3\xb6"
                 "del ; Kurt ;;;\nEND:VCARD\n",
                 "Kurt",
                 QString::fromUtf8("G\xc3\xb6"
                                   "del"),
                 {},
                 {}},
        CardCase{"folded_formatted_name_outlives_later_folded_lines",
                 "BEGIN:VCARD\nVERSION:3.0\nFN:Pla\n to\nNOTE:a note\n  folded over\nEMAIL:plato@academy\n"
                 "\t.example\nN:;;;;\nEND:VCARD\n",
                 "Plato",
                 "",
                 {"plato@academy.example"},
                 {}},
        CardCase{
            "quoted_printable_formatted_name_without_n",
            "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Erd=C5=91s P=C3=A1l\r\n"
            "END:VCARD\r\n",
            QString::fromUtf8("Erd\xc5\x91s P\xc3\xa1l"),
            "",
            {},
            {}},
        CardCase{"inline_base64_photo",
                 "BEGIN:VCARD\nVERSION:3.0\nN:Curie;Marie\nPHOTO;ENCODING=b;TYPE=PNG:" + png_base64 +
                     "\nEND:VCARD\n",
                 "Marie",
                 "Curie",
                 {},
                 {},
                 true},
        CardCase{"data_uri_photo",
                 "BEGIN:VCARD\nVERSION:4.0\nN:Noether;Emmy\nPHOTO:data:image/png;base64," + png_base64 +
                     "\nEND:VCARD\n",
                 "Emmy",
                 "Noether",
                 {},
                 {},
                 true},
        CardCase{"remote_photo_is_ignored",
                 "BEGIN:VCARD\nVERSION:4.0\nN:Turing;Alan\nPHOTO:https://example.com/alan.png\nEND:VCARD\n",
                 "Alan",
                 "Turing",
                 {},
                 {},
                 false},
        CardCase{"malformed_card_is_skipped_and_counted",
                 "BEGIN:VCARD\nVERSION:3.0\nN:Broken;Bob\nthis line has no colon\nEND:VCARD\n"
                 "BEGIN:VCARD\nVERSION:3.0\nN:Fine;Fay\nEND:VCARD\n",
                 "Fay",
                 "Fine",
                 {},
                 {},
                 false,
                 1,
                 1},
        CardCase{"card_without_end_is_counted",
                 "BEGIN:VCARD\nVERSION:3.0\nN:Fine;Fay\nEND:VCARD\nBEGIN:VCARD\nN:Cut;Off\n",
                 "Fay",
                 "Fine",
                 {},
                 {},
                 false,
                 1,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VCardAddressBook, readsAnInlinePictureBackFromItsFileAndNeverARemoteOne) {
  QTemporaryDir dir;
  // The picture's base64 is folded over several lines, as writers do.
  QByteArray folded;
  // Each piece after the first gets a line break and a blank in front, the mark of a continued
  // line. A text of 100 characters becomes pieces of 40, 40 and 20.
  for (qsizetype i = 0; i < png_base64.size(); i += 40) folded += (i ? "\r\n " : "") + png_base64.mid(i, 40);
  // The address comes after the picture on purpose: a reader that lost track of where the folded
  // value ends would miss it.
  writeFile(dir.filePath("people/a.vcf"),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Curie;Marie\r\nPHOTO;ENCODING=b;TYPE=PNG:" + folded +
                "\r\nEMAIL:marie@example.org\r\nEND:VCARD\r\n");
  VCardAddressBook book(dir.path());
  const auto snapshot = book.snapshot();
  ASSERT_EQ(snapshot->people().size(), 1u);
  // Refers into the snapshot, which must stay alive as long as this is used.
  const auto& marie = snapshot->people()[0];
  EXPECT_TRUE(marie.photo_data.isEmpty()) << "pictures stay in the file";
  // The person carries no bytes, so they are fetched from the card file now; the temporary folder
  // must still exist at this point.
  const QImage photo = QImage::fromData(snapshot->photoData(marie));
  ASSERT_FALSE(photo.isNull());
  EXPECT_EQ(photo.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(marie.emails, QStringList{"marie@example.org"})
      << "the picture's folding ends where the next line starts";
}

TEST(VCardAddressBook, readsFoldersRecursivelySkipsHugeFilesAndOtherFilesAndSeesChanges) {
  QTemporaryDir dir;
  writeFile(dir.filePath("a.vcf"), "BEGIN:VCARD\nN:One;Ann\nEND:VCARD\n");
  // Tests two things at once: a folder two levels down and a suffix in capitals.
  writeFile(dir.filePath("deep/er/b.VCF"), "BEGIN:VCARD\nN:Two;Ben\nEND:VCARD\n");
  // The content is a valid card, so it is the file's suffix alone that keeps it out.
  writeFile(dir.filePath("notes.txt"), "BEGIN:VCARD\nN:Three;Cy\nEND:VCARD\n");
  // A complete card with a note of 11 MiB. Being well formed, it can be left out only for its
  // size.
  QByteArray huge = "BEGIN:VCARD\nN:Four;Di\nNOTE:";
  huge += QByteArray(11 * 1024 * 1024, 'x');
  huge += "\nEND:VCARD\n";
  writeFile(dir.filePath("huge.vcf"), huge);
  VCardAddressBook book(dir.path());
  ASSERT_TRUE(book.accessible());
  auto first = book.snapshot();
  ASSERT_EQ(first->people().size(), 2u);
  // Compares the pointers: the second call must return the same object, not an equal one.
  EXPECT_EQ(book.snapshot(), first) << "unchanged folders are read once";
  EXPECT_EQ(book.loads(), 1);

  // Written after the first snapshot, so it can appear only if the book notices the change.
  writeFile(dir.filePath("c.vcf"), "BEGIN:VCARD\nN:Five;Eve\nEND:VCARD\n");
  // The folder watch reports on the main thread's event loop.
  for (int i = 0; i < 50 && book.loads() == 1; ++i) {
    // Events have to be turned here, or the report of the change would never be delivered. The
    // number of rounds is bounded, so a lost report ends in a failed check and not in a hang.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (book.snapshot()->people().size() == 3) break;
  }
  EXPECT_EQ(book.snapshot()->people().size(), 3u);
  EXPECT_EQ(first->people().size(), 2u) << "a holder keeps the snapshot it had";

  // Releasing gives up what the book holds but not its source: the next snapshot has all three
  // people again.
  book.release();
  EXPECT_EQ(book.snapshot()->people().size(), 3u);
  EXPECT_FALSE(VCardAddressBook(dir.filePath("missing")).accessible());
  // A missing folder gives a null snapshot, not an empty one, so a caller has to test the pointer
  // before asking for people.
  EXPECT_EQ(VCardAddressBook(dir.filePath("missing")).snapshot(), nullptr);
}

// Waits on the main thread's event loop (where the folder watch reports) until the book holds
// `count` people.
std::size_t awaitPeople(VCardAddressBook& book, std::size_t count) {
  // Needs a path that can be read, since the snapshot is used without a null check. A new one is
  // fetched every round, because one already held does not change.
  for (int i = 0; i < 100 && book.snapshot()->people().size() != count; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Returns the number reached even after the rounds run out, so a failed expectation shows how
  // far the book got.
  return book.snapshot()->people().size();
}

// Covers folders at two moments: one that existed when the book was made, and one created while
// the book is in use.
TEST(VCardAddressBook, seesCardsAddedInSubfoldersOldAndNew) {
  QTemporaryDir dir;
  writeFile(dir.filePath("a.vcf"), "BEGIN:VCARD\nN:One;Ann\nEND:VCARD\n");
  writeFile(dir.filePath("work/b.vcf"), "BEGIN:VCARD\nN:Two;Ben\nEND:VCARD\n");
  VCardAddressBook book(dir.path());
  // Fixes the starting point, so the counts of 3 and 4 below can each come only from a card added
  // later.
  ASSERT_EQ(book.snapshot()->people().size(), 2u);

  writeFile(dir.filePath("work/c.vcf"), "BEGIN:VCARD\nN:Three;Cy\nEND:VCARD\n");
  EXPECT_EQ(awaitPeople(book, 3), 3u) << "a card added in a folder that existed";

  // A folder made after the book: first the folder (its change in the root is seen, and the
  // new folders watched), then a card in it, which changes nothing but the new folder.
  const int loads = book.loads();
  // Makes two levels in one step, so the watch has to reach the inner folder as well as the one
  // that appeared in the root.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("new/deeper")));
  // Waits on the number of loads, because an empty folder adds no person that could be counted.
  for (int i = 0; i < 100 && book.loads() == loads; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    book.snapshot();
  }
  // Stops the test if the new folder was not noticed; writing the card sooner would let the root's
  // own change bring it in and prove nothing about the inner folder.
  ASSERT_GT(book.loads(), loads);
  writeFile(dir.filePath("new/deeper/d.vcf"), "BEGIN:VCARD\nN:Four;Di\nEND:VCARD\n");
  EXPECT_EQ(awaitPeople(book, 4), 4u) << "a card added in a folder made later";
}

TEST(VCardAddressBook, readsOneChosenFile) {
  QTemporaryDir dir;
  writeFile(dir.filePath("export.vcf"), "BEGIN:VCARD\nN:A;B\nEND:VCARD\nBEGIN:VCARD\nN:C;D\nEND:VCARD\n");
  // The path names a file and not a folder, and both of its cards must be read.
  VCardAddressBook book(dir.filePath("export.vcf"));
  EXPECT_EQ(book.snapshot()->people().size(), 2u);
}

}  // namespace
