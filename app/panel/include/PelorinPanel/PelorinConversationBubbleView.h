#pragma once

#include <QWidget>

class PelorinConversationBubbleView;
class QVariantAnimation;

// Told of the pointer and clicks over a clickable bubble (the bubble's cell).
class PelorinConversationBubbleViewProtocol {
 public:
  virtual ~PelorinConversationBubbleViewProtocol() = default;
  virtual void bubbleViewGotClick(PelorinConversationBubbleView* bubble) = 0;
  virtual void bubbleViewGotHover(PelorinConversationBubbleView* bubble) = 0;
  virtual void bubbleViewGotUnHover(PelorinConversationBubbleView* bubble) = 0;
};

// The rounded bubble of a transfer: white for a transfer that was under way when its row was made,
// else a grey that lightens to white under the pointer (over 0.1 s) while the bubble is clickable;
// square bottom corners while the file list hangs below it. Main thread.
class PelorinConversationBubbleView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double hover READ hover WRITE setHover)

 public:
  static constexpr double kCornerRadius = 5;
  static constexpr int kHoverMilliseconds = 100;

  explicit PelorinConversationBubbleView(QWidget* parent = nullptr);

  double hover() const { return hover_; }
  void setHover(double hover);
  bool important() const { return important_; }
  void setImportant(bool important);
  bool clickable() const { return clickable_; }
  void setClickable(bool clickable);
  bool showing_list() const { return showing_list_; }
  void setShowing_list(bool showing);
  // Not owned.
  void setDelegate(PelorinConversationBubbleViewProtocol* delegate) { delegate_ = delegate; }
  // The fill for the current state.
  QColor fillColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void animateHover(double to);

  PelorinConversationBubbleViewProtocol* delegate_ = nullptr;
  QVariantAnimation* hover_animation_ = nullptr;
  double hover_ = 0;
  bool important_ = false;
  bool clickable_ = false;
  bool showing_list_ = false;
};
