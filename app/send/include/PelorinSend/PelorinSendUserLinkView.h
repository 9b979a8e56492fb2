#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class PelorinSendUserLinkView;
class QVariantAnimation;

// What the switch tells the composer. Main thread.
class PelorinSendUserLinkProtocol {
 public:
  virtual ~PelorinSendUserLinkProtocol() = default;
  virtual void gotUserClick(PelorinSendUserLinkView* view) = 0;
  virtual void gotLinkClick(PelorinSendUserLinkView* view) = 0;
};

// The composer's send-or-link switch: "SEND TO SOMEONE" on the left half, "GET A LINK" on the
// right, the chosen one highlighted and a bar under it that slides between the halves; the other
// half takes a hover colour while the pointer is over it. Main thread only.
class PelorinSendUserLinkView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double animate_mode READ animate_mode WRITE setAnimate_mode)

 public:
  enum class TextStyle { Normal, Highlighted, Hover };
  static constexpr int kHeight = 40;
  static constexpr int kSlideDuration = 200;
  static QColor colourOf(TextStyle style);

  explicit PelorinSendUserLinkView(QWidget* parent = nullptr);

  void setDelegate(PelorinSendUserLinkProtocol* delegate) { delegate_ = delegate; }
  void setupViewForMode(int mode);
  int mode() const { return mode_; }
  void setMode(int mode) { setMode(mode, true); }
  void setMode(int mode, bool animation);
  double animate_mode() const { return animate_mode_; }
  void setAnimate_mode(double value);
  bool hover() const { return hover_; }
  TextStyle userStyle() const { return user_style_; }
  TextStyle linkStyle() const { return link_style_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showModeTexts();

  PelorinSendUserLinkProtocol* delegate_ = nullptr;
  int mode_ = 0;
  double animate_mode_ = 0;
  bool hover_ = false;
  TextStyle user_style_ = TextStyle::Highlighted;
  TextStyle link_style_ = TextStyle::Normal;
  QVariantAnimation* slide_ = nullptr;
};
