#pragma once

#include <QString>
#include <QWidget>

// The one row an empty list shows: a title and a line of help, centred in the upper part of the
// row; the list's tutorial button sits below them. Main thread.
class PelorinPlaceholderRow : public QWidget {
 public:
  PelorinPlaceholderRow(QString title, QString help, QWidget* parent = nullptr);

  QString title() const { return title_; }
  QString help() const { return help_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QString help_;
};
