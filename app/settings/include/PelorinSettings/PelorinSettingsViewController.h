#pragma once

#include <QSizeF>
#include <QWidget>

class QLabel;

// The base of the settings window's three panes: the window asks a pane for its size and tells it
// to fill its controls from the model. Main thread.
class PelorinSettingsViewController : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinSettingsViewController(QWidget* parent = nullptr);

  // 480 x 270 in the base; each pane answers its own.
  virtual QSizeF startSize() const;
  // Does nothing in the base.
  virtual void loadData();

 protected:
  // A hidden line in red under a control, where a pane says what went wrong with it.
  static QLabel* makeErrorText(QWidget* parent);
};

// The grey separator line the panes place between their groups.
class PelorinSettingsBlackView : public QWidget {
  Q_OBJECT

 public:
  explicit PelorinSettingsBlackView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
