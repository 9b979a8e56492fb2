#pragma once

#include <QWidget>

#include <cstdint>

class PelorinMainCounterView;
class PelorinMainTransactionLinkView;
class QVariantAnimation;

// Told which tab of the header was clicked (the main panel).
class PelorinMainTransactionLinkProtocol {
 public:
  virtual ~PelorinMainTransactionLinkProtocol() = default;
  virtual void gotUserClick(PelorinMainTransactionLinkView* header) = 0;
  virtual void gotLinkClick(PelorinMainTransactionLinkView* header) = 0;
};

// The tab header at the top of the main panel: "PEOPLE" on the left half and "LINKS" on the right,
// each with its counter, on white with rounded top corners and a two-point line at the bottom whose
// teal half slides under the current tab. Main thread.
class PelorinMainTransactionLinkView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double animate_mode READ animate_mode WRITE setAnimate_mode)

 public:
  // How a title is drawn.
  enum class TitleForm { Normal, Hover, Current };
  static constexpr int kModeAnimationMilliseconds = 200;

  explicit PelorinMainTransactionLinkView(QWidget* parent = nullptr);
  ~PelorinMainTransactionLinkView() override;

  // Not owned.
  void setDelegate(PelorinMainTransactionLinkProtocol* delegate) { delegate_ = delegate; }
  // Sets the mode at once: people (true) or links.
  void setupViewForPeopleView(bool people);
  uint64_t mode() const { return mode_; }
  // 0 people, 1 links; slides the teal half over 0.2 s.
  void setMode(uint64_t mode);
  void setLinkCount(uint64_t count);
  void setTransactionCount(uint64_t count);

  double animate_mode() const { return animate_mode_; }
  void setAnimate_mode(double value);
  bool hover() const { return hover_; }
  TitleForm transactionTitleForm() const { return transaction_form_; }
  TitleForm linkTitleForm() const { return link_form_; }
  PelorinMainCounterView* transaction_counter() const { return transaction_counter_; }
  PelorinMainCounterView* link_counter() const { return link_counter_; }
  QString transactionTitle() const { return transaction_title_; }
  QString linkTitle() const { return link_title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void applyModeForms();
  void placeCounters();
  bool rightHalf(double x) const { return x >= width() * 0.5; }

  PelorinMainTransactionLinkProtocol* delegate_ = nullptr;
  PelorinMainCounterView* transaction_counter_;
  PelorinMainCounterView* link_counter_;
  QVariantAnimation* mode_animation_ = nullptr;
  QString transaction_title_;
  QString link_title_;
  TitleForm transaction_form_ = TitleForm::Current;
  TitleForm link_form_ = TitleForm::Normal;
  bool hover_ = false;
  uint64_t mode_ = 0;
  double animate_mode_ = 0;
};
