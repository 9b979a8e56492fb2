#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

// The area behind the first-screenshot question: white, with a one-pixel grey (198) line one point
// above its bottom edge.
class PelorinScreenshotTextView : public QWidget {
 public:
  explicit PelorinScreenshotTextView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Asks, before the first screenshot the user takes is uploaded, whether screenshots should be
// shared at all. "Help me share my screenshots!" ends with code 0, "No, thanks" with 1, closing
// the window any other way with 2. A floating window, centred, opened without a nested event loop.
// Main thread.
class PelorinFirstScreenshotModal : public QDialog {
  Q_OBJECT

 public:
  enum Code { Yes = 0, No = 1, Dismissed = 2 };

  explicit PelorinFirstScreenshotModal(QWidget* parent = nullptr);

  // Shows a new question; `answer` gets its code once it is answered (the window then goes).
  static void ask(std::function<void(int code)> answer);

  void yesClicked();
  void noClicked();

  QLabel* information() const { return information_; }
  QPushButton* negative() const { return negative_; }

 private:
  QLabel* information_;
  QPushButton* affirmative_;
  QPushButton* negative_;
};
