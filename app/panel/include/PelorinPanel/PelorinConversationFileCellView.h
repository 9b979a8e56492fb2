#pragma once

#include "PelorinApp/PAFunctions.h"

#include <QImage>
#include <QString>
#include <QWidget>

// The icon the desktop shows for a file of this name (by its extension only; the file is never
// read), or for a folder; the program's own drawings where the icon theme has none.
QImage pelorin_workspaceIcon(const QString& file_name, bool directory, int size);

// One row of a bubble's unfolded file list: the file's icon and name (middle-elided, plain text),
// white with a teal name under the pointer when the file can be revealed. Main thread.
class PelorinConversationFileCellView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 35;
  static constexpr double kPointSize = 11.5;

  PelorinConversationFileCellView(const QRect& frame, bool on_left, QWidget* parent = nullptr);

  void setFileName(const QString& name);
  QString file_name() const { return file_name_; }
  bool clickable() const { return clickable_; }
  void setClickable(bool clickable) { clickable_ = clickable; }
  bool hover() const { return hover_; }
  // The colour the name is drawn in now.
  QColor nameColour() const;
  // The name and icon frames (Qt coordinates).
  QRect nameFrame() const { return name_frame_; }
  QRect iconFrame() const { return icon_frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool on_left_;
  QString file_name_;
  QImage icon_;
  PATextStyle attrs_normal_;
  PATextStyle attrs_hover_;
  QRect name_frame_;
  QRect icon_frame_;
  bool hover_ = false;
  bool clickable_ = false;
};

// The container of a bubble's file list. The wheel always scrolls the conversation, never the
// list: wheel events go on to the parent.
class PelorinFileListScrollView : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 signals:
  // A click on a file row (its index), for the bubble cell.
  void rowClicked(int row);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};
