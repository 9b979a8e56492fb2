#pragma once

#include "PelorinPanel/PelorinLinkServices.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class PAHoverButton;
class PelorinLinkBlurView;
class PelorinLinkCellView;
class PelorinLinkClickCountView;
class PelorinLinkFileIconView;
class PelorinLinkProgressIndicator;
class PelorinLinkTransaction;
class QParallelAnimationGroup;
class QPropertyAnimation;

// How a link row talks to its list.
class PelorinLinkCellProtocol {
 public:
  virtual ~PelorinLinkCellProtocol() = default;
  // After the row put the link on the clipboard.
  virtual void linkCellGotCopyToClipboardForLink(PelorinLinkCellView* cell,
                                                 std::shared_ptr<PelorinLinkTransaction> link) = 0;
  virtual void linkCellGotCancelForLink(PelorinLinkCellView* cell,
                                        std::shared_ptr<PelorinLinkTransaction> link) = 0;
  // Every click of the delete button, after the row counted it.
  virtual void linkCellGotDeleteForLink(PelorinLinkCellView* cell,
                                        std::shared_ptr<PelorinLinkTransaction> link) = 0;
  virtual void linkCellLostMouseHover(PelorinLinkCellView* cell) = 0;
  // The administer button of a link that has no web page to open (a link of the service on this
  // computer): the list says so beside the button.
  virtual void linkCellCannotOpenLink(PelorinLinkCellView* cell) = 0;
  // Asked before the buttons show; true keeps them hidden.
  virtual bool userScrolling(PelorinLinkCellView* cell) = 0;
};

// One row of the links list: the file's icon, name, size and date (or the upload's progress), the
// click counter, and under the pointer a group of buttons sliding in over a fading backdrop:
// cancel (uploads only), administer, copy, and delete (two clicks). Main thread, except the
// web-login token's completion, which only builds the address and posts the opening to the main
// thread.
class PelorinLinkCellView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double buttons_offset READ buttons_offset WRITE setButtons_offset)

 public:
  static constexpr int kButtonsMilliseconds = 200;
  static constexpr int kFadeMilliseconds = 250;
  static constexpr int kProgressMilliseconds = 1000;
  static constexpr int kBackdropWidth = 150;

  explicit PelorinLinkCellView(PelorinLinkServices services, QWidget* parent = nullptr);
  ~PelorinLinkCellView() override;

  void setupCellWithLink(const std::shared_ptr<PelorinLinkTransaction>& link,
                         PelorinLinkCellProtocol* delegate, bool online);
  // The list's per-second update: animated and online.
  void setProgress(double progress);
  void setProgress(double progress, bool animated, bool online);
  // Hides the buttons at once, even when the row believes they are hidden.
  void hideControls();
  // Acts as if the pointer had just entered when it lies over the row.
  void checkMouseInside();
  // `force` hides or shows at once whatever the row believes.
  void setButtonsHidden(bool hidden, double seconds, bool force = false);

  void cancelClicked();
  void administerLinkClicked();
  void clipboardClicked();
  void deleteLinkClicked();

  std::shared_ptr<PelorinLinkTransaction> transaction() const { return transaction_; }
  bool hover() const { return hover_; }
  uint64_t delete_clicks() const { return delete_clicks_; }
  double buttons_offset() const { return buttons_offset_; }
  void setButtons_offset(double offset);
  QString name() const { return name_; }
  QString information() const { return information_; }
  PelorinLinkClickCountView* click_count() const { return click_count_; }
  PelorinLinkProgressIndicator* progress_indicator() const { return progress_indicator_; }
  PAHoverButton* cancel() const { return cancel_; }
  PAHoverButton* link() const { return link_; }
  PAHoverButton* clipboard() const { return clipboard_; }
  PAHoverButton* delete_link() const { return delete_link_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void mouseEntered();
  void placeButtons();
  void dropAnimation(QParallelAnimationGroup*& animation);
  void fadeAdministerAndCopy(double alpha, int milliseconds);

  PelorinLinkServices services_;
  std::shared_ptr<PelorinLinkTransaction> transaction_;
  PelorinLinkCellProtocol* delegate_ = nullptr;
  bool hover_ = false;
  uint64_t delete_clicks_ = 0;
  double buttons_offset_ = 0;
  QString name_;
  QString information_;
  PelorinLinkFileIconView* icon_view_;
  PelorinLinkClickCountView* click_count_;
  PelorinLinkProgressIndicator* progress_indicator_;
  PelorinLinkBlurView* blur_view_;
  PAHoverButton* cancel_;
  PAHoverButton* link_;
  PAHoverButton* clipboard_;
  PAHoverButton* delete_link_;
  QParallelAnimationGroup* buttons_animation_ = nullptr;
  QParallelAnimationGroup* fade_animation_ = nullptr;
  QPropertyAnimation* progress_animation_ = nullptr;
};
