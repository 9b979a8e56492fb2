#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>

class PelorinAvatarBadgeView;
class PelorinAvatarView;
class PelorinPeerTransaction;
class PelorinUser;
class QPropertyAnimation;

// One row of the people list: the person of the row's newest transfer with the avatar, its
// progress ring and badge, the name and online mark, a line about the transfers with that person,
// and a status indicator with the time of the transfer ("Open" and the expand mark while the
// pointer is over the row). The row copies what it shows when it is set up; the list then only
// pushes the badge, the avatar and the progress. Main thread.
class PelorinTransactionCellView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kAvatarDiameter = 48.0;
  static constexpr int kProgressAnimationMilliseconds = 1000;

  explicit PelorinTransactionCellView(QWidget* parent = nullptr);
  ~PelorinTransactionCellView() override;

  // Fills the row from the transfer and the person's counts: transfers in status 5, transfers
  // not done, unread transfers, and the mean progress of the running ones (NaN for none).
  void setupCellWithTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction, uint64_t running,
                                uint64_t not_done, uint64_t unread, double progress);
  void setStatusIndicatorForTransaction(const std::shared_ptr<PelorinPeerTransaction>& transaction);
  void setBadgeCount(uint64_t count);
  void setAvatarFromAvatarManagerForUser(const std::shared_ptr<PelorinUser>& user);
  void loadAvatarImage(const QImage& image);
  // A rise animates over 1 s; anything else is set at once.
  void setProgress(double progress);
  void setIndicatorOnHover();
  void setIndicatorOnUnhover();

  std::shared_ptr<PelorinUser> user() const { return user_; }
  bool hover() const { return hover_; }
  uint64_t unread() const { return unread_; }
  QString fullname() const { return fullname_; }
  QString information() const { return information_; }
  QString indicatorText() const { return indicator_text_; }
  QString indicatorImage() const { return indicator_image_; }
  QString indicatorTooltip() const { return indicator_tooltip_; }
  bool indicatorHidden() const { return indicator_hidden_; }
  PelorinAvatarView* avatar_view() const { return avatar_view_; }
  PelorinAvatarBadgeView* badge() const { return badge_; }
  // Where the indicator is drawn.
  QRect indicatorRect() const;

  // The information line for a person with `not_done` transfers not done, `running` of them in
  // status 5, when there are 2 or more; else the one file's name or the count of files.
  static QString informationFor(const QStringList& files, uint64_t not_done, uint64_t running);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void setIndicator(const QString& image, const QString& tooltip, bool hidden);

  PelorinAvatarView* avatar_view_;
  PelorinAvatarBadgeView* badge_;
  QPropertyAnimation* progress_animation_ = nullptr;
  std::shared_ptr<PelorinUser> user_;
  bool hover_ = false;
  uint64_t unread_ = 0;
  QString fullname_;
  QString information_;
  bool user_status_ = false;
  QString indicator_text_;
  QString indicator_image_;
  QImage indicator_picture_;
  QString indicator_tooltip_;
  bool indicator_hidden_ = true;
  QString last_indicator_text_;
  QString last_indicator_tooltip_;
  QString last_indicator_image_;
  bool last_indicator_hidden_ = true;
};
