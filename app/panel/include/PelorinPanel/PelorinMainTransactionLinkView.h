#pragma once

#include <PelorinApp/PATwoTabSwitch.h>

#include <cstdint>

class PelorinMainCounterView;
class PelorinMainTransactionLinkView;

// Told which tab of the header was clicked (the main panel).
class PelorinMainTransactionLinkProtocol {
 public:
  virtual ~PelorinMainTransactionLinkProtocol() = default;
  virtual void gotUserClick(PelorinMainTransactionLinkView* header) = 0;
  virtual void gotLinkClick(PelorinMainTransactionLinkView* header) = 0;
};

// The tab header at the top of the main panel: "PEOPLE" on the left half and "LINKS" on the right,
// each with its counter right of its title; the current tab's counter is highlighted. Main thread.
class PelorinMainTransactionLinkView : public PATwoTabSwitch {
  Q_OBJECT

 public:
  explicit PelorinMainTransactionLinkView(QWidget* parent = nullptr);
  ~PelorinMainTransactionLinkView() override;

  // Not owned.
  void setDelegate(PelorinMainTransactionLinkProtocol* delegate) { delegate_ = delegate; }
  // Sets the mode at once: people (true) or links.
  void setupViewForPeopleView(bool people) { showTab(people ? 0 : 1); }
  uint64_t mode() const { return static_cast<uint64_t>(currentTab()); }
  // 0 people, 1 links; slides the teal half over 0.2 s.
  void setMode(uint64_t mode) { slideToTab(mode == 0 ? 0 : 1); }
  void setLinkCount(uint64_t count);
  void setTransactionCount(uint64_t count);

  TitleForm transactionTitleForm() const { return leftForm(); }
  TitleForm linkTitleForm() const { return rightForm(); }
  PelorinMainCounterView* transaction_counter() const { return transaction_counter_; }
  PelorinMainCounterView* link_counter() const { return link_counter_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void currentTabShown() override;
  void tabPressed(int tab) override;

 private:
  void placeCounters();

  PelorinMainTransactionLinkProtocol* delegate_ = nullptr;
  PelorinMainCounterView* transaction_counter_;
  PelorinMainCounterView* link_counter_;
};
