#pragma once

#include <PelorinSend/PelorinSearchPersonResult.h>
#include <PelorinSend/PelorinSearchResultList.h>

#include <QString>

#include <memory>

namespace platform {
class AddressBookSnapshot;
}
class PelorinSearchController;

// What the recipient search model tells its owner. Main thread.
class PelorinSearchControllerProtocol {
 public:
  virtual ~PelorinSearchControllerProtocol() = default;
  // After every aggregation; result_list() is complete during the call.
  virtual void searchControllerGotResults(PelorinSearchController* controller) = 0;
};

// The model behind a recipient field: three cached candidate lists (the signed-in user's other
// devices, favourites and contacts, address-book people with an e-mail address), searched for
// the typed text and aggregated in that group order for the delegate. The first fill runs on a
// pool thread and only reads; its two batches are installed on the main thread, which alone
// changes the lists. A search's lists hold what it found and make a result only when one is read
// (see PelorinSearchResultList); aggregating joins them. Main thread.
class PelorinSearchController {
 public:
  using PersonList = PelorinSearchResultList;

  // Starts the first fill.
  explicit PelorinSearchController(PelorinSearchControllerProtocol* delegate);
  ~PelorinSearchController();
  PelorinSearchController(const PelorinSearchController&) = delete;
  PelorinSearchController& operator=(const PelorinSearchController&) = delete;

  // Searches the three groups (non-empty text) and aggregates before returning.
  void searchWithString(const QString& text);
  // Every cached candidate, aggregated.
  void emptyResults();
  // Empties the aggregated list and the address-book results; nothing is sent.
  void clearResults();
  // No more delegate calls, from this model or a fill still running.
  void cancelCallbacks();

  bool has_searched() const;
  const PersonList& result_list() const;
  const PersonList& all_devices() const;
  const PersonList& device_results() const;
  const PersonList& all_swaggers() const;
  const PersonList& swagger_results() const;
  const PersonList& all_address_book() const;
  const PersonList& address_book_results() const;
  QString description() const;

  // Stops every fill still running and waits for them (quitting).
  static void stopFillsAndWait();
  // Waits for the fills running now, without stopping them (tests).
  static void waitForFills();

  struct Private;

 private:
  std::shared_ptr<Private> d;
};
