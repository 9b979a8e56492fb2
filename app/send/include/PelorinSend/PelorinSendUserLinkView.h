#pragma once

#include <PelorinApp/PATwoTabSwitch.h>

class PelorinSendUserLinkView;

// What the switch tells the composer. Main thread.
class PelorinSendUserLinkProtocol {
 public:
  virtual ~PelorinSendUserLinkProtocol() = default;
  virtual void gotUserClick(PelorinSendUserLinkView* view) = 0;
  virtual void gotLinkClick(PelorinSendUserLinkView* view) = 0;
};

// The composer's send-or-link switch: "SEND TO SOMEONE" on the left half, "GET A LINK" on the
// right; the bar under the chosen one slides evenly between the halves. Main thread only.
class PelorinSendUserLinkView : public PATwoTabSwitch {
  Q_OBJECT

 public:
  static constexpr int kHeight = 40;

  explicit PelorinSendUserLinkView(QWidget* parent = nullptr);

  void setDelegate(PelorinSendUserLinkProtocol* delegate) { delegate_ = delegate; }
  // 0 send to someone, 1 get a link; at once.
  void setupViewForMode(int mode) { showTab(mode); }
  int mode() const { return currentTab(); }
  // Slides the bar to the tab of `mode`.
  void setMode(int mode) { slideToTab(mode); }
  QSize sizeHint() const override;

 protected:
  void tabPressed(int tab) override;

 private:
  PelorinSendUserLinkProtocol* delegate_ = nullptr;
};
