#pragma once

#include <QString>
#include <QWidget>

// The three areas of a panel page (PAViewController). Without a layout of their own, their size
// hint is their current size, so an area keeps the size it was given. The header and the footer
// never stretch; the main view's height is the page's content height.

// The top area of a page; draws nothing of its own.
class PAHeaderView : public QWidget {
  Q_OBJECT

 public:
  explicit PAHeaderView(QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

// The bottom area of a page; draws nothing of its own.
class PAFooterView : public QWidget {
  Q_OBJECT

 public:
  explicit PAFooterView(QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

// The white content area of a page (opaque); pages that draw another background subclass it.
class PAMainView : public QWidget {
  Q_OBJECT

 public:
  explicit PAMainView(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An opaque white view used by pages for plain white areas.
class PelorinWhiteView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinWhiteView(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // "<PelorinWhiteView: 0x...> (x, y) (w x h)" with the frame in the parent's (Cocoa) coordinates.
  QString description() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
