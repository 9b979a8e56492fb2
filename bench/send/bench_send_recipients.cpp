// The recipient field against plain Qt in the same run, offscreen: a typed sequence over 50,000
// users and over 50,000 address-book people, the initial list, the first fill's main-thread
// cost, and reading 50,000 vCards against reading and unfolding the same lines.
//
// The framework's user manager is filled through its merge method without a core, nobody signed
// in. A keystroke is the key event, the search fired by the clock's 0.2 s, the search, the rows and
// the render of the visible area into an image.

#include <PelorinSend/PAUserSearchViewController.h>
#include <PelorinSend/PelorinAddressBookAccess.h>
#include <PelorinSend/PelorinSearchController.h>

#include <PelorinApp/PAUserPrefs.h>

#include <platform/ManualClock.h>
#include <platform/desktop/AddressBook.h>
#include <platform/desktop/VCardAddressBook.h>

#include <Vorn/PelorinUser.h>
#include <Vorn/PelorinUserManager.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <bench_support/BenchSupport.h>
#include <bench_support/Disk.h>
#include <bench_support/Goals.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kPeople = 50000;
constexpr int kContacts = 100;
constexpr int kCardFiles = 500;
const char* const kFirst[] = {"Anna", "Bert",   "Carla", "Dieter", "Emma",   "Felix", "Greta",
                              "Hans", "Ines",   "Jonas", "Karin",  "Lukas",  "Maria", "Nils",
                              "Olga", "Paul",   "Quinn", "Rosa",   "Stefan", "Tina",  "Uwe",
                              "Vera", "Walter", "Xenia", "Yusuf",  "Zoe"};
const char* const kLast[] = {"Abel", "Berg", "Conrad", "Dorn",  "Engel", "Fuchs", "Graf",
                             "Haas", "Jung", "Koch",   "Lang",  "Mayer", "Nagel", "Otto",
                             "Pohl", "Roth", "Sauer",  "Thiel", "Vogel", "Wolf"};
const char* const kTyped = "anna berg";

QTemporaryDir g_home;
std::shared_ptr<platform::ManualClock> g_clock;
QStringList g_user_names;
QStringList g_people_names;
QString g_cards;

QString nameOf(int i) {
  return QStringLiteral("%1 %2%3").arg(kFirst[i % 26], kLast[(i / 26) % 20]).arg(i / 520);
}

using bench_support::drainMain;

void seedUsers(int count) {
  PelorinUserManager::clearModel();
  auto users = PelorinUserManager::sharedInstance();
  users->connectionStatusChanged(true);
  drainMain();
  for (int i = 0; i < count; ++i) {
    PelorinUser::Init init;
    init.id_ = static_cast<uint32_t>(100 + i);
    init.fullname = nameOf(i);
    init.swagger = true;
    users->updateUser(PelorinUser::create(init));
  }
  drainMain();
}

std::vector<platform::AddressBookPerson> people(int count) {
  std::vector<platform::AddressBookPerson> list;
  for (int i = 0; i < count; ++i) {
    platform::AddressBookPerson p;
    p.first_name = QString::fromLatin1(kFirst[i % 26]);
    p.last_name = QStringLiteral("%1%2").arg(kLast[(i / 26) % 20]).arg(i / 520);
    p.emails = {QStringLiteral("person%1@example.org").arg(i)};
    list.push_back(std::move(p));
  }
  return list;
}

void useAddressBook(std::shared_ptr<platform::AddressBook> book, PelorinAddressBookConsent consent) {
  auto access = std::make_shared<PelorinAddressBookAccess>(std::move(book));
  access->setAsker([](auto) {});
  access->setConsent(consent);
  PelorinAddressBookAccess::setSharedInstance(access);
}

struct Field {
  QWidget window;
  std::unique_ptr<PAUserSearchViewController> controller = std::make_unique<PAUserSearchViewController>();
  QImage frame{320, 200, QImage::Format_ARGB32_Premultiplied};
  Field() {
    window.resize(320, 200);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    layout->addStretch();
    window.show();
    QApplication::setActiveWindow(&window);
    PelorinSearchController::waitForFills();
    drainMain();
    controller->search_field()->setFocus();
    drainMain();
    // Shown: the window and the initial list are painted before anything is typed.
    render();
  }
  void render() {
    window.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
};

// The main thread's CPU time in milliseconds (the machine is shared: wall time counts the others).
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Per keystroke: the key, the clock's debounce, the search, the rows, the render.
// `later` runs untimed after each keystroke (the turns that follow it).
void typeSequence(benchmark::State& state, const std::function<void(QChar)>& keystroke,
                  const std::function<void()>& reset, const std::function<void()>& later = {}) {
  std::vector<double> times;
  std::vector<double> cpu_times;
  // The first pass also pays what the first search of the field costs once (the framework's
  // index made after the users were merged); the later passes type the same letters again.
  double first_pass_worst = 0;
  double later_passes_worst = 0;
  bool first_pass = true;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    state.ResumeTiming();
    for (QChar c : QString::fromLatin1(kTyped)) {
      QElapsedTimer timer;
      timer.start();
      const double cpu_start = threadCpuMs();
      keystroke(c);
      cpu_times.push_back(threadCpuMs() - cpu_start);
      times.push_back(double(timer.nsecsElapsed()) / 1e6);
      double& worst = first_pass ? first_pass_worst : later_passes_worst;
      worst = std::max(worst, cpu_times.back());
      if (later) {
        state.PauseTiming();
        later();
        state.ResumeTiming();
      }
    }
    first_pass = false;
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  state.counters["cpu_worst_first_pass_ms"] = first_pass_worst;
  state.counters["cpu_worst_later_passes_ms"] = later_passes_worst;
  state.counters["worst_ms"] = times.back();
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["cpu_worst_ms"] = cpu_times.back();
  state.counters["cpu_median_ms"] = cpu_times[cpu_times.size() / 2];
}

// Rows beyond the first slice come in later turns of the loop, a millisecond apart: a keystroke
// is timed to its first paint, and each later turn on its own with the paint that lays out the
// rows it added (its worst is reported). The first letter's three stages are reported apart.
void keystrokeIntoField(benchmark::State& state) {
  Field field;
  double worst_later_turn = 0;
  auto laterTurns = [&] {
    for (int turn = 0; turn < 20; ++turn) {
      const double start = threadCpuMs();
      g_clock->advance(std::chrono::milliseconds(1));
      field.render();
      worst_later_turn = std::max(worst_later_turn, threadCpuMs() - start);
    }
  };
  bool first_letter = true;
  typeSequence(
      state,
      [&](QChar c) {
        const double start = threadCpuMs();
        QTest::keyClick(field.controller->search_field(), c.toLatin1());
        const double key = threadCpuMs();
        g_clock->advance(std::chrono::milliseconds(200));
        const double searched = threadCpuMs();
        field.render();
        if (first_letter) {
          state.counters["cpu_first_letter_key_ms"] = key - start;
          state.counters["cpu_first_letter_search_ms"] = searched - key;
          state.counters["cpu_first_letter_render_ms"] = threadCpuMs() - searched;
          first_letter = false;
        }
      },
      [&] {
        field.controller->search_field()->setValue({});
        g_clock->advance(std::chrono::milliseconds(300));
        drainMain();
      },
      laterTurns);
  state.counters["cpu_worst_later_turn_ms"] = worst_later_turn;
}

void BM_KeystrokeContacts(benchmark::State& state) {
  seedUsers(kPeople);
  useAddressBook(std::make_shared<platform::InMemoryAddressBook>(), PelorinAddressBookConsent::denied);
  keystrokeIntoField(state);
}

void BM_KeystrokeAddressBook(benchmark::State& state) {
  seedUsers(kContacts);
  useAddressBook(std::make_shared<platform::InMemoryAddressBook>(people(kPeople)),
                 PelorinAddressBookConsent::suggestions);
  keystrokeIntoField(state);
}

void BM_KeystrokeBaseline(benchmark::State& state) {
  QWidget window;
  window.resize(320, 200);
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* list = new QListView(&window);
  auto* proxy = new QSortFilterProxyModel(&window);
  proxy->setSourceModel(new QStringListModel(g_user_names, &window));
  proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
  list->setModel(proxy);
  list->setUniformItemSizes(true);
  layout->addWidget(edit);
  layout->addWidget(list);
  window.show();
  QImage frame(320, 200, QImage::Format_ARGB32_Premultiplied);
  typeSequence(
      state,
      [&](QChar c) {
        QTest::keyClick(edit, c.toLatin1());
        proxy->setFilterFixedString(edit->text());
        window.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
      },
      [&] { edit->clear(); });
}

void BM_InitialList(benchmark::State& state) {
  seedUsers(kContacts);
  useAddressBook(std::make_shared<platform::InMemoryAddressBook>(people(kPeople)),
                 PelorinAddressBookConsent::suggestions);
  Field field;
  QLineEdit other(&field.window);
  other.show();
  for (auto _ : state) {
    state.PauseTiming();
    other.setFocus();
    drainMain();
    state.ResumeTiming();
    field.controller->search_field()->setFocus();
    field.render();
  }
  state.counters["rows"] = double(field.controller->search_results().size());
}

void BM_InitialListBaseline(benchmark::State& state) {
  QListView list;
  list.resize(320, 152);
  list.show();
  QImage frame(320, 152, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    list.setModel(new QStringListModel(g_people_names, &list));
    list.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

// The resident size as it stands, freed memory not given back first.
long rssKb() { return static_cast<long>(bench_support::processRssKiB(getpid()).value_or(0)); }

// Runs the main loop until `done`, and returns its longest stretch without a turn (the main
// thread's CPU time between two turns of a zero-interval probe timer).
double longestStallMs(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer probe;
  probe.setInterval(0);
  double last = threadCpuMs();
  double longest = 0;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double now = threadCpuMs();
    longest = std::max(longest, now - last);
    last = now;
    if (done()) loop.quit();
    // The installs' slices are a millisecond apart on the clock: one per turn.
    g_clock->advance(std::chrono::milliseconds(1));
  });
  probe.start();
  loop.exec();
  return longest;
}

// The first fill of 50,000 cards: its time on the fill thread, the longest main-thread stretch
// while its batches install, and the memory held with the field open and after it closed.
void BM_FirstFill(benchmark::State& state) {
  seedUsers(kContacts);
  auto book = std::make_shared<platform::VCardAddressBook>(g_cards);
  useAddressBook(book, PelorinAddressBookConsent::suggestions);
  double longest_install = 0;
  long open_kb = 0;
  long closed_kb = 0;
  const long before_kb = rssKb();
  for (auto _ : state) {
    auto controller = std::make_unique<PAUserSearchViewController>();
    PelorinSearchController::waitForFills();
    state.PauseTiming();
    const double stall = longestStallMs([&] { return controller->search_results().size() >= kPeople; });
    longest_install = std::max(longest_install, stall);
    open_kb = rssKb();
    controller.reset();
    drainMain();
    closed_kb = rssKb();
    state.ResumeTiming();
  }
  state.counters["install_ms"] = longest_install;
  state.counters["open_rss_mb"] = double(open_kb - before_kb) / 1024;
  state.counters["closed_rss_mb"] = double(closed_kb - before_kb) / 1024;
}

void BM_VCardParse(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    platform::VCardAddressBook book(g_cards);
    count = book.snapshot()->people().size();
  }
  state.counters["cards"] = double(count);
}

// The baseline: the same files read, split into lines and unfolded, nothing else.
void BM_VCardReadAndUnfold(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    QDir dir(g_cards);
    for (const QString& name : dir.entryList({"*.vcf"}, QDir::Files)) {
      QFile file(dir.filePath(name));
      file.open(QIODevice::ReadOnly);
      const QByteArray data = file.readAll();
      QByteArray logical;
      for (const QByteArray& line : data.split('\n')) {
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
          logical += line.mid(1);
        } else {
          if (!logical.isEmpty()) ++lines;
          logical = line;
        }
      }
      benchmark::DoNotOptimize(logical);
    }
  }
  state.counters["lines"] = double(lines);
}

void writeCards() {
  g_cards = g_home.filePath("contacts");
  QDir().mkpath(g_cards);
  int i = 0;
  for (int f = 0; f < kCardFiles; ++f) {
    QFile file(QStringLiteral("%1/part-%2.vcf").arg(g_cards).arg(f));
    file.open(QIODevice::WriteOnly);
    for (int c = 0; c < kPeople / kCardFiles; ++c, ++i) {
      file.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:%1%2;%3;;;\r\nFN:%3 %1%2\r\n"
                                "EMAIL;TYPE=home:person%4@example.org\r\nTEL;TYPE=cell:+49 30 %4\r\n"
                                "NOTE:a note long enough to be folded over the seventy-five octets of\r\n"
                                "  a line\r\nEND:VCARD\r\n")
                     .arg(kLast[(i / 26) % 20])
                     .arg(i / 520)
                     .arg(kFirst[i % 26])
                     .arg(i)
                     .toUtf8());
    }
  }
}

}  // namespace

BENCHMARK(BM_KeystrokeContacts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeystrokeAddressBook)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeystrokeBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InitialList)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InitialListBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VCardParse)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_VCardReadAndUnfold)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  PAUserPrefs::setSharedInstance(std::make_shared<PAUserPrefs>(g_home.filePath("preferences.plist")));
  g_clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(g_clock);
  for (int i = 0; i < kPeople; ++i) g_user_names << nameOf(i);
  for (const auto& p : people(kPeople)) g_people_names << p.first_name + QLatin1Char(' ') + p.last_name;
  writeCards();
  bench_support::quietDiskStart();
  benchmark::Initialize(&argc, argv);
  const auto runs = bench_support::runRecorded();
  using Time = bench_support::RecordedRuns::Time;
  runs.counterAtMost("every keystroke over 50,000 contacts, CPU", "BM_KeystrokeContacts", "cpu_worst_ms", 5,
                     " ms");
  runs.counterAtMost("every keystroke over 50,000 address-book people, CPU", "BM_KeystrokeAddressBook",
                     "cpu_worst_ms", 5, " ms");
  runs.msAtMost("focus into the empty field to first paint, wall", "BM_InitialList", 50, Time::Wall);
  runs.counterAtMost("first fill of 50,000 cards, longest main-thread stretch", "BM_FirstFill", "install_ms",
                     16, " ms");
  runs.counterAtMost("resident size after the field closed, against before", "BM_FirstFill", "closed_rss_mb",
                     5, " MB");
  runs.ratioAtMost("reading 50,000 cards, CPU", "BM_VCardParse", "BM_VCardReadAndUnfold", 3,
                   "reading and unfolding the lines", Time::Cpu);
  benchmark::Shutdown();
  PelorinAddressBookAccess::setSharedInstance(nullptr);
  PAUserPrefs::setSharedInstance(nullptr);
  return 0;
}
